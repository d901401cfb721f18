#include "records/MirrorPushBatch.h"

#include "records/MirrorOutbox.h"
#include "records/RecordsLog.h"

std::optional<MirrorPushBatch> MirrorPushBatch::next(MirrorOutbox &outbox,
                                                     const MirrorDocuments &documents,
                                                     const MirrorLimits &limits, QString *error)
{
    std::optional<QList<MirrorOutbox::Entry>> all = outbox.entries(error);
    if (!all)
        return std::nullopt;
    std::stable_sort(
        all->begin(), all->end(), [](const MirrorOutbox::Entry &a, const MirrorOutbox::Entry &b) {
            return MirrorDocuments::rank(a.collection) < MirrorDocuments::rank(b.collection);
        });

    MirrorPushBatch batch;
    qint64 bytes = 0;
    for (const MirrorOutbox::Entry &entry : std::as_const(*all)) {
        std::optional<MirrorDocuments::Outgoing> o = documents.outgoing(entry);
        if (!o)
            continue; // still arriving
        if (outbox.known(entry.id) == o->fingerprint) {
            // The cloud holds this already (it came from there).
            outbox.settle(entry.id, entry.rowid);
            continue;
        }
        qint64 size = 0; // of the largest document, and of them all
        qint64 total = 0;
        for (const MirrorDocument &d : std::as_const(o->documents)) {
            qint64 one = 0;
            for (const QVariant &v : d.fields)
                one += v.typeId() == QMetaType::QByteArray ? v.toByteArray().size()
                                                           : v.toString().toUtf8().size();
            size = qMax(size, one);
            total += one;
        }
        if (size > limits.documentBytes) {
            // The cloud holds no document this large: this one stays on this computer only,
            // rather than hold back everything queued behind it.
            qCDebug(lcRecords).noquote()
                << "Record mirror: too large to sync:" << entry.collection << entry.id;
            outbox.settle(entry.id, entry.rowid);
            continue;
        }
        if (!batch.records.isEmpty() &&
            (batch.documents.size() + o->documents.size() > limits.writesPerPush ||
             bytes + total > limits.bytesPerPush))
            break;
        batch.documents += o->documents;
        bytes += total;
        batch.records.append(*o);
    }
    return batch;
}

void MirrorPushBatch::settle(MirrorOutbox &outbox) const
{
    for (const MirrorDocuments::Outgoing &o : records) {
        outbox.remember(o.entry.id, o.fingerprint, o.entry.deleted);
        // A change made while this was on its way stays to go up next.
        outbox.settle(o.entry.id, o.entry.rowid);
    }
}

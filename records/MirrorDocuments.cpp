/*
 * Turns an outbox entry into the documents that go up: the entry's collection picks a codec, the
 * codec's select reads the row by id, and its document() gives the fields, which are then
 * fingerprinted. The row is read at the time of the call, so the entry says which record to send
 * and not what was in it. MirrorMerge runs the same fingerprint over documents that come down, so
 * the two sides compare by one short text.
 */
#include "records/MirrorDocuments.h"

#include "core/SqliteDatabase.h"
#include "records/AImageCodec.h"
#include "records/AgentCodec.h"
#include "records/AiChatCodec.h"
#include "records/AnnotationCodec.h"
#include "records/MessageCodec.h"
#include "records/MirrorImageParts.h"
#include "records/RecordCodec.h"

#include <QCryptographicHash>

namespace {
// The statement comes back already stepped onto its row, so the caller reads columns at once and
// must not step it again. Null stands for a missing row and for a failed prepare alike.
std::unique_ptr<SqliteStatement> rowOf(SqliteDatabase *db, const char *select, const QString &id)
{
    const QByteArray sql = QByteArray(select) + " WHERE id=?";
    auto q = db->prepare(sql.constData());
    if (q && q->bind(1, id).step())
        return q;
    return nullptr;
}
} // namespace

const QStringList &MirrorDocuments::collections()
{
    // The positions are what rank() returns and takeWaiting() sorts by: a chat (1) is taken before
    // its messages (2), and those before images (3) and annotations (4). A new collection belongs
    // after the ones it refers to.
    static const QStringList order{
        QString::fromLatin1(AgentCodec::collection), QString::fromLatin1(AiChatCodec::collection),
        QString::fromLatin1(MessageCodec::collection), QString::fromLatin1(AImageCodec::collection),
        QString::fromLatin1(AnnotationCodec::collection)};
    return order;
}

int MirrorDocuments::rank(const QString &collection)
{
    return int(collections().indexOf(collection));
}

QString MirrorDocuments::fingerprint(const QVariantMap &fields, bool deleted)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Keeps a tombstone apart from a live record that has no fields.
    hash.addData(deleted ? QByteArrayView("deleted;") : QByteArrayView("live;"));
    // QVariantMap iterates in key order, so the order in which fields were inserted does not
    // change the hash.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        hash.addData(it.key().toUtf8());
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::Bool:
            hash.addData(v.toBool() ? QByteArrayView("=b1") : QByteArrayView("=b0"));
            break;
        // The integer types share one tag, so a 5 held as Int on one side and as LongLong on the
        // other both hash as "=i5".
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            hash.addData("=i" + QByteArray::number(v.toLongLong()));
            break;
        case QMetaType::Double:
            // 17 significant digits tell any two different doubles apart.
            hash.addData("=d" + QByteArray::number(v.toDouble(), 'g', 17));
            break;
        case QMetaType::QString:
            // The length shows where the text ends, so a ';' or '=' inside it cannot pass for the
            // next field. It counts UTF-16 units, not the UTF-8 bytes that follow.
            hash.addData("=s" + QByteArray::number(v.toString().size()) + ':' +
                         v.toString().toUtf8());
            break;
        case QMetaType::QByteArray:
            hash.addData("=x" +
                         QCryptographicHash::hash(v.toByteArray(), QCryptographicHash::Sha1));
            break;
        default:
            hash.addData("=n");
        }
        hash.addData(";");
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<MirrorDocuments::Outgoing>
MirrorDocuments::outgoing(const MirrorOutbox::Entry &entry) const
{
    Outgoing out;
    out.entry = entry;
    MirrorDocument doc;
    doc.collection = entry.collection;
    doc.id = RecordCodec::documentId(entry.id);
    const QString &collection = entry.collection;
    bool deleted = entry.deleted;
    QList<MirrorDocument> parts;
    std::unique_ptr<SqliteStatement> row;
    if (collection == QLatin1String(AgentCodec::collection)) {
        if ((row = rowOf(m_db, AgentCodec::select, entry.id)))
            doc.fields = AgentCodec::document(*row);
    } else if (collection == QLatin1String(AiChatCodec::collection)) {
        if ((row = rowOf(m_db, AiChatCodec::select, entry.id)))
            doc.fields = AiChatCodec::document(*row);
    } else if (collection == QLatin1String(MessageCodec::collection)) {
        if ((row = rowOf(m_db, MessageCodec::select, entry.id))) {
            // changedHere() reads this empty result as a local change, so a copy from the cloud
            // does not overwrite the answer.
            if (MessageCodec::arriving(*row))
                return std::nullopt;
            doc.fields = MessageCodec::document(*row);
        }
    } else if (collection == QLatin1String(AImageCodec::collection)) {
        if ((row = rowOf(m_db, AImageCodec::select, entry.id))) {
            QByteArray data;
            if (auto bytes = m_db->prepare(AImageCodec::selectData);
                bytes && bytes->bind(1, entry.id).step())
                data = bytes->blob(0);
            // The image document carries only size, part count and checksum; the bytes travel in
            // the parts.
            MirrorImageParts::Split split = MirrorImageParts::split(doc.id, data);
            doc.fields = AImageCodec::document(*row, split.size, split.parts.size(), split.sum);
            parts = split.parts;
        }
    } else if (collection == QLatin1String(AnnotationCodec::collection)) {
        if ((row = rowOf(m_db, AnnotationCodec::select, entry.id)))
            doc.fields = AnnotationCodec::document(*row);
    } else {
        return std::nullopt;
    }
    if (!row)
        deleted = true;
    // Clearing the fields gives every tombstone the same fingerprint, the one applyDeletion()
    // remembers. It also covers an entry marked deleted whose row still exists.
    if (deleted) {
        doc.fields.clear();
        parts.clear();
    }
    doc.deleted = deleted;
    out.entry.deleted = deleted;
    out.fingerprint = fingerprint(doc.fields, deleted);
    out.documents = QList<MirrorDocument>{doc} + parts;
    return out;
}

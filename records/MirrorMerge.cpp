#include "records/MirrorMerge.h"

#include "records/AImage.h"
#include "records/AImageCodec.h"
#include "records/Agent.h"
#include "records/AgentCodec.h"
#include "records/AiChat.h"
#include "records/AiChatCodec.h"
#include "records/Annotation.h"
#include "records/AnnotationCodec.h"
#include "records/Message.h"
#include "records/MessageCodec.h"
#include "records/RecordCodec.h"
#include "records/RecordStore.h"

using RecordCodec::storeId;

namespace {
bool is(const QString &collection, const char *name)
{
    return collection == QLatin1String(name);
}
} // namespace

MirrorMerge::MirrorMerge(RecordStore *store, SqliteDatabase *db)
    : m_store(store), m_outbox(db), m_documents(db), m_waiting(db), m_parts(db)
{}

void MirrorMerge::loadFor(const QString &collection)
{
    // Children find their parents among every loaded record; an image or a citation that
    // arrives again finds itself.
    const bool images = is(collection, AImageCodec::collection);
    const bool citations = is(collection, AnnotationCodec::collection);
    if (is(collection, MessageCodec::collection) || images || citations) {
        m_store->allRecords(Record::Kind::Message);
        if (images || citations)
            m_store->allRecords(images ? Record::Kind::Image : Record::Kind::Annotation);
    }
}

void MirrorMerge::apply(const QString &collection, const QList<MirrorDocument> &documents)
{
    if (documents.isEmpty())
        return;
    if (is(collection, MirrorImageParts::collection)) {
        for (const MirrorDocument &d : documents)
            m_parts.stage(d);
        return;
    }
    loadFor(collection);
    for (const MirrorDocument &d : documents) {
        if (QUuid::fromString(d.id).isNull())
            continue;
        // Pulls come in the server's order: this copy is newer than one that waited.
        m_waiting.unpark(d.id);
        if (take(d) == Taken::Waiting)
            m_waiting.park(d);
    }
}

void MirrorMerge::takeWaiting()
{
    QList<MirrorDocument> waiting = m_waiting.all(
        [](const QString &collection) { return MirrorDocuments::rank(collection) >= 0; });
    if (waiting.isEmpty())
        return;
    // Parents first, so a chat that stops waiting lets its messages stop too.
    std::stable_sort(
        waiting.begin(), waiting.end(), [](const MirrorDocument &a, const MirrorDocument &b) {
            return MirrorDocuments::rank(a.collection) < MirrorDocuments::rank(b.collection);
        });
    for (const MirrorDocument &doc : std::as_const(waiting)) {
        loadFor(doc.collection);
        if (take(doc) == Taken::Settled)
            m_waiting.unpark(doc.id);
    }
}

MirrorMerge::Taken MirrorMerge::take(const MirrorDocument &d)
{
    const QString id = storeId(QUuid::fromString(d.id));
    if (d.deleted) {
        applyDeletion(d);
        return Taken::Settled;
    }
    auto dropParts = [&] {
        if (is(d.collection, AImageCodec::collection))
            m_parts.drop(d.id);
    };
    bool knownDeleted = false;
    const QString known = m_outbox.known(id, &knownDeleted);
    const QString fp = MirrorDocuments::fingerprint(d.fields, false);
    if (knownDeleted) {
        m_outbox.queueDeletion(id, d.collection); // a deletion is final
        dropParts();
        return Taken::Settled;
    }
    // Unchanged, or changed here since: the local change goes up and wins.
    if (known == fp || changedHere(id, d.collection, known)) {
        dropParts();
        return Taken::Settled;
    }
    switch (parentOf(d)) {
    case Parent::Awaited:
        return Taken::Waiting;
    case Parent::Gone:
        // A chat keeps going without its assistant; what belongs to a deleted chat or
        // message went with it.
        if (!is(d.collection, AiChatCodec::collection)) {
            dropParts();
            return Taken::Settled;
        }
        break;
    case Parent::Here:
        break;
    }
    MirrorDocument withData = d;
    if (is(d.collection, AImageCodec::collection)) {
        // The parts come in the same commit as the image, but may be read a round later.
        const auto bytes = m_parts.assemble(d.id, d.fields);
        if (!bytes)
            return Taken::Waiting;
        withData.fields.insert(QStringLiteral("data"), *bytes);
    }
    if (applyOne(withData))
        m_outbox.remember(id, fp, false);
    dropParts();
    return Taken::Settled;
}

bool MirrorMerge::changedHere(const QString &id, const QString &collection, const QString &known)
{
    const std::optional<MirrorOutbox::Entry> entry = m_outbox.entry(id);
    if (!entry)
        return false;
    const std::optional<MirrorDocuments::Outgoing> o =
        m_documents.outgoing({id, collection, entry->deleted, entry->rowid});
    if (!o)
        return true; // an answer still arriving here
    if (o->fingerprint != known)
        return true;
    // Only what came from the cloud was written back here: nothing of ours waits.
    m_outbox.settle(id, entry->rowid);
    return false;
}

MirrorMerge::Parent MirrorMerge::parentOf(const MirrorDocument &doc) const
{
    const char *field = nullptr;
    if (is(doc.collection, AiChatCodec::collection))
        field = AiChatCodec::parentField;
    else if (is(doc.collection, MessageCodec::collection))
        field = MessageCodec::parentField;
    else if (is(doc.collection, AImageCodec::collection))
        field = AImageCodec::parentField;
    else if (is(doc.collection, AnnotationCodec::collection))
        field = AnnotationCodec::parentField;
    const QString parent = field ? doc.fields.value(QLatin1String(field)).toString() : QString();
    if (parent.isEmpty())
        return Parent::Here; // refers to nothing
    const QUuid uuid = QUuid::fromString(parent);
    if (uuid.isNull())
        return Parent::Gone;
    if (Record *r = m_store->find(uuid); r && !r->isDeleted())
        return Parent::Here;
    return m_outbox.deletedHere(storeId(uuid)) ? Parent::Gone : Parent::Awaited;
}

void MirrorMerge::applyDeletion(const MirrorDocument &doc)
{
    const QUuid uuid = QUuid::fromString(doc.id);
    const QString id = storeId(uuid);
    if (Record *r = m_store->find(uuid); r && !r->isDeleted())
        m_store->remove(r);
    // The deletion wins over a change made here meanwhile.
    m_outbox.drop(id);
    m_outbox.remember(id, MirrorDocuments::fingerprint({}, true), true);
    m_parts.drop(doc.id);
}

Record *MirrorMerge::applyOne(const MirrorDocument &doc)
{
    const QUuid uuid = QUuid::fromString(doc.id);
    const QVariantMap &f = doc.fields;
    Record *existing = m_store->find(uuid);
    if (existing && (existing->isDeleted() || m_store->writesDeferred(existing)))
        return nullptr; // an answer arriving here right now wins
    // The record it refers to, when that is here.
    auto parent = [this, &f](const char *field, auto *type) -> decltype(type) {
        using T = std::remove_pointer_t<decltype(type)>;
        const QString text = f.value(QLatin1String(field)).toString();
        if (text.isEmpty())
            return nullptr;
        return qobject_cast<T *>(m_store->find(QUuid::fromString(text)));
    };
    // A parent named but gone here takes what belonged to it along.
    auto parentGone = [&f](const char *field, const Record *found) {
        return !found && !f.value(QLatin1String(field)).toString().isEmpty();
    };
    // The existing record of the kind, or a new one that keeps the document's identity.
    auto take = [this, existing, uuid, &f](auto *type, auto &&applyFields) -> Record * {
        using T = std::remove_pointer_t<decltype(type)>;
        auto *r = qobject_cast<T *>(existing);
        if (existing && !r)
            return nullptr;
        const bool fresh = !r;
        if (fresh) {
            r = new T;
            r->m_id = uuid;
            r->m_arrived = true;
            r->setCreatedAt(RecordCodec::timeOf(f.value(QStringLiteral("createdAt"))));
        }
        applyFields(r);
        if (fresh)
            m_store->insert(r);
        return r;
    };

    if (is(doc.collection, AgentCodec::collection))
        return take(static_cast<Agent *>(nullptr), [&f](Agent *a) { AgentCodec::apply(a, f); });
    if (is(doc.collection, AiChatCodec::collection)) {
        Agent *agent = parent(AiChatCodec::parentField, static_cast<Agent *>(nullptr));
        return take(static_cast<AiChat *>(nullptr),
                    [&f, agent](AiChat *c) { AiChatCodec::apply(c, f, agent); });
    }
    if (is(doc.collection, MessageCodec::collection)) {
        AiChat *chat = parent(MessageCodec::parentField, static_cast<AiChat *>(nullptr));
        if (parentGone(MessageCodec::parentField, chat))
            return nullptr;
        return take(static_cast<Message *>(nullptr),
                    [&f, chat](Message *m) { MessageCodec::apply(m, f, chat); });
    }
    if (is(doc.collection, AImageCodec::collection)) {
        Message *message = parent(AImageCodec::parentField, static_cast<Message *>(nullptr));
        if (parentGone(AImageCodec::parentField, message))
            return nullptr;
        return take(static_cast<AImage *>(nullptr),
                    [&f, message](AImage *i) { AImageCodec::apply(i, f, message); });
    }
    if (is(doc.collection, AnnotationCodec::collection)) {
        Message *message = parent(AnnotationCodec::parentField, static_cast<Message *>(nullptr));
        if (parentGone(AnnotationCodec::parentField, message))
            return nullptr;
        return take(static_cast<Annotation *>(nullptr),
                    [&f, message](Annotation *a) { AnnotationCodec::apply(a, f, message); });
    }
    return nullptr;
}

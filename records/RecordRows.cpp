/*
 * Moves records between database rows and objects, with the codec chosen by the record's kind.
 * write() and erase() handle one record at a time. readIndex() builds all agents and chats up
 * front and links them, while messages, images, annotations and image bytes are each read by a
 * query of their own when asked for. The readers of messages, images and annotations ask m_held
 * about each row first, so that no second object is made for a record the caller already has.
 */
#include "records/RecordRows.h"

#include "core/SqliteDatabase.h"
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

#include <span>

using RecordCodec::idFrom;
using RecordCodec::storeId;

RecordRows::RecordRows(SqliteDatabase *db, Held held) : m_db(db), m_held(std::move(held)) {}

bool RecordRows::write(Record *record, QString *why)
{
    const bool ok = writeRow(record, why);
    // A codec can fail without giving a reason, and the database's last error fills in then. Text
    // already in `why` would hide it, so callers pass an empty string.
    if (!ok && why->isEmpty())
        *why = m_db->lastError();
    return ok;
}

bool RecordRows::writeRow(Record *record, QString *why)
{
    // There is no default case, so a compiler can warn when a new kind is missing here; the return
    // below the switch covers values outside the enum.
    switch (record->kind()) {
    case Record::Kind::Chat:
        return AiChatCodec::write(m_db, static_cast<AiChat *>(record), why);
    case Record::Kind::Message:
        return MessageCodec::write(m_db, static_cast<Message *>(record), why);
    case Record::Kind::Image:
        return AImageCodec::write(m_db, static_cast<AImage *>(record), why);
    case Record::Kind::Annotation:
        return AnnotationCodec::write(m_db, static_cast<Annotation *>(record), why);
    case Record::Kind::Agent:
        return AgentCodec::write(m_db, static_cast<Agent *>(record), why);
    }
    return false;
}

bool RecordRows::erase(const Record *record)
{
    // Deletions also run on disk for children that were never loaded into memory.
    static const char *const chatSql[] = {
        "DELETE FROM annotation WHERE messageId IN (SELECT id FROM message WHERE chatId=?1)",
        "DELETE FROM image WHERE messageId IN (SELECT id FROM message WHERE chatId=?1)",
        "DELETE FROM message WHERE chatId=?1", "DELETE FROM chat WHERE id=?1"};
    static const char *const messageSql[] = {"DELETE FROM annotation WHERE messageId=?1",
                                             "DELETE FROM image WHERE messageId=?1",
                                             "DELETE FROM message WHERE id=?1"};
    static const char *const imageSql[] = {"DELETE FROM image WHERE id=?1"};
    static const char *const annotationSql[] = {"DELETE FROM annotation WHERE id=?1"};
    // Chats outlive their agent: the link is cleared before the agent's row goes, so no chat row
    // points to a deleted one.
    static const char *const agentSql[] = {"UPDATE chat SET agentId=NULL WHERE agentId=?1",
                                           "DELETE FROM agent WHERE id=?1"};
    std::span<const char *const> statements;
    switch (record->kind()) {
    case Record::Kind::Chat:
        // The order matters: annotations and images are found through the message table, so
        // deleting the messages first would leave those rows behind.
        statements = chatSql;
        break;
    case Record::Kind::Message:
        statements = messageSql;
        break;
    case Record::Kind::Image:
        statements = imageSql;
        break;
    case Record::Kind::Annotation:
        statements = annotationSql;
        break;
    case Record::Kind::Agent:
        statements = agentSql;
        break;
    }
    // Each statement takes the same id as ?1. The first failure ends the loop, and statements that
    // already ran stay in effect unless the caller has a transaction around them.
    for (const char *sql : statements) {
        auto q = m_db->prepare(sql);
        if (!q || !q->bind(1, storeId(record->id())).exec())
            return false;
    }
    return true;
}

bool RecordRows::readIndex(QList<Agent *> *agents, QList<AiChat *> *chats, QString *error)
{
    // Both statements are prepared before a row is read, so a failure here leaves the caller's
    // lists untouched.
    auto agentRows = m_db->prepare(AgentCodec::select);
    auto chatRows = m_db->prepare(AiChatCodec::select);
    if (!agentRows || !chatRows) {
        if (error)
            *error = m_db->lastError();
        return false;
    }
    // Agents are read first and indexed by id, because a chat's row holds only the id of its
    // agent.
    QHash<QUuid, Agent *> byId;
    while (agentRows->step()) {
        Agent *a = AgentCodec::read(*agentRows);
        byId.insert(a->id(), a);
        agents->append(a);
    }
    while (chatRows->step()) {
        AiChat *c = AiChatCodec::read(*chatRows);
        // The link is set on both sides, directly in the fields, so loading doesn't go through
        // touch(). A chat whose agent id matches no row is not linked but still joins the list.
        if (Agent *agent = byId.value(AiChatCodec::agentId(*chatRows))) {
            c->m_agent = agent;
            agent->m_chats.append(c);
        }
        chats->append(c);
    }
    return true;
}

// In the sort, role IN ('assistant', 'tool') counts as 0 or 1. Of two rows with equal times, one
// with another role (0) comes before an assistant's (1), and two assistant rows fall back to
// rowid.
QList<Message *> RecordRows::readMessages(AiChat *chat)
{
    QList<Message *> out;
    // Oldest first. Stores written before creation times were kept apart within a chat can
    // hold a prompt and its answer with one time: a prompt comes before an answer then, and
    // the row order settles any other tie, so every load gives the same conversation.
    const QByteArray sql =
        QByteArray(MessageCodec::select) +
        (chat ? " WHERE chatId=? ORDER BY createdAt, role IN ('assistant', 'tool'), rowid"
              : " WHERE chatId IS NULL");
    auto q = m_db->prepare(sql.constData());
    if (!q)
        return out;
    // The query for messages without a chat has no placeholder, so there is nothing to bind.
    if (chat)
        q->bind(1, storeId(chat->id()));
    // Column 0 of the codec's select has to be the id, since it is checked before an object is
    // made; the two readers below rely on the same.
    while (q->step()) {
        // A record already in memory (or deleted there) is newer than its row.
        if (!m_held(idFrom(q->text(0))))
            out.append(MessageCodec::read(*q, chat));
    }
    return out;
}

QList<AImage *> RecordRows::readImages(Message *message)
{
    QList<AImage *> out;
    const QByteArray sql = QByteArray(AImageCodec::select) + " WHERE messageId=?";
    auto q = m_db->prepare(sql.constData());
    // A failed prepare gives an empty list, just as a message without images does.
    if (!q)
        return out;
    q->bind(1, storeId(message->id()));
    while (q->step()) {
        if (!m_held(idFrom(q->text(0))))
            out.append(AImageCodec::read(*q, message));
    }
    return out;
}

QList<Annotation *> RecordRows::readAnnotations(Message *message)
{
    QList<Annotation *> out;
    const QByteArray sql = QByteArray(AnnotationCodec::select) + " WHERE messageId=?";
    auto q = m_db->prepare(sql.constData());
    if (!q)
        return out;
    q->bind(1, storeId(message->id()));
    while (q->step()) {
        // If one of three rows is held, two new annotations are returned, and the caller's own
        // object stands for the third.
        if (!m_held(idFrom(q->text(0))))
            out.append(AnnotationCodec::read(*q, message));
    }
    return out;
}

// Fills the field directly, without touch(), so reading the bytes doesn't mark the image as
// changed. When the prepare fails or no row matches, m_data keeps what it had.
void RecordRows::readImageData(AImage *image)
{
    auto q = m_db->prepare(AImageCodec::selectData);
    if (!q)
        return;
    q->bind(1, storeId(image->id()));
    if (q->step())
        image->m_data = q->blob(0);
}

/*
 * Moves a chat between its table row, its object in memory and its mirrored document. Reading
 * assigns the fields directly and marks the chat as persisted, while applying a document goes
 * through the setters. Column numbers in the row readers follow the order of the select in the
 * header, so the two must change together.
 */
#include "records/AiChatCodec.h"

#include "core/OneLineText.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/RecordCodec.h"

using namespace RecordCodec;

bool AiChatCodec::write(SqliteDatabase *db, const AiChat *c, QString *why)
{
    auto q = db->prepare(
        "INSERT INTO chat(id, title, createdAt, updatedAt, agentId) VALUES(?,?,?,?,?) "
        "ON CONFLICT(id) DO UPDATE SET title=excluded.title, createdAt=excluded.createdAt, "
        "updatedAt=excluded.updatedAt, agentId=excluded.agentId");
    if (!q)
        return false;
    q->bind(1, storeId(c->id())).bind(2, c->m_title).bind(3, toMs(c->createdAt()));
    q->bind(4, toMs(c->m_updatedAt));
    bindIdOf(*q, 5, c->m_agent);
    return run(*q, why);
}

AiChat *AiChatCodec::read(const SqliteStatement &row)
{
    auto *c = new AiChat;
    c->m_id = idFrom(row.text(0));
    // Cleaned on the way into memory only; document() passes on the column's text as stored.
    c->m_title = OneLineText::cleaned(row.text(1));
    c->m_createdAt = fromMs(row.int64(2));
    c->m_updatedAt = fromMs(row.int64(3));
    c->m_persisted = true;
    return c;
}

QUuid AiChatCodec::agentId(const SqliteStatement &row)
{
    return row.isNull(4) ? QUuid() : idFrom(row.text(4));
}

QVariantMap AiChatCodec::document(const SqliteStatement &row)
{
    return {{"title", row.text(1)},
            {"createdAt", row.int64(2)},
            {"updatedAt", row.int64(3)},
            {"agentId", optionalIdValue(row, 4)}};
}

void AiChatCodec::apply(AiChat *c, const QVariantMap &f, Agent *agent)
{
    c->setTitle(f.value("title").toString());
    c->setCreatedAt(timeOf(f.value("createdAt")));
    c->setUpdatedAt(timeOf(f.value("updatedAt")));
    // Passed on even when null, unlike AnnotationCodec::apply(), which skips a null parent.
    c->setAgent(agent);
}

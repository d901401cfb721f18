/*
 * Moves a message between its table row, its object and its mirrored document. Writing takes two
 * statements, one for the row and one for the chat link, and stops if the first fails. Reading
 * assigns fields directly without signals, while applying a document goes through the setters and
 * links the chat last. Unknown roles, endings and tool lists fall back to defaults instead of
 * failing the record.
 */
#include "records/MessageCodec.h"

#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordCodec.h"

using namespace RecordCodec;

namespace {
// An ending this version does not know reads as a whole answer.
Message::Ending endingFrom(qint64 value)
{
    // 4 gives Failed, while 5 or -1 gives Complete. The test relies on the endings being numbered
    // from 0 without gaps, and on Failed being the last; an ending added after it needs a new
    // upper bound.
    return value >= 0 && value <= qint64(Message::Ending::Failed) ? Message::Ending(value)
                                                                  : Message::Ending::Complete;
}
} // namespace

bool MessageCodec::write(SqliteDatabase *db, const Message *m, QString *why)
{
    // A new row gets its chatId here, but the conflict branch leaves that column out; the second
    // statement takes care of it for existing rows.
    auto q = db->prepare(
        "INSERT INTO message(id, chatId, role, content, createdAt, promptTokens, "
        "completionTokens, tools, usedWebSearch, ending, endingDetail) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?) "
        "ON CONFLICT(id) DO UPDATE SET role=excluded.role, "
        "content=excluded.content, createdAt=excluded.createdAt, "
        "promptTokens=excluded.promptTokens, completionTokens=excluded.completionTokens, "
        "tools=excluded.tools, usedWebSearch=excluded.usedWebSearch, "
        "ending=excluded.ending, endingDetail=excluded.endingDetail");
    if (!q)
        return false;
    q->bind(1, storeId(m->id()));
    bindIdOf(*q, 2, m->m_chat);
    q->bind(3, Message::roleText(m->m_role)).bind(4, m->m_content);
    q->bind(5, toMs(m->createdAt())).bind(6, m->m_promptTokens);
    q->bind(7, m->m_completionTokens);
    q->bind(8, QString::fromUtf8(Message::encodeTools(m->m_tools)));
    q->bind(9, qint64(m->m_usedWebSearch ? 1 : 0));
    q->bind(10, qint64(m->m_ending)).bind(11, m->m_endingDetail);
    if (!run(*q, why))
        return false;
    // The chat is set apart, and only when it changed: setting the column at all rewrites
    // a page of its index, which would double what an answer's final write costs.
    auto chat = db->prepare("UPDATE message SET chatId=?2 WHERE id=?1 AND chatId IS NOT ?2");
    if (!chat)
        return false;
    chat->bind(1, storeId(m->id()));
    bindIdOf(*chat, 2, m->m_chat);
    return run(*chat, why);
}

Message *MessageCodec::read(const SqliteStatement &row, AiChat *chat)
{
    auto *m = new Message;
    m->m_id = idFrom(row.text(0));
    m->m_role = Message::roleFromText(row.text(2)).value_or(Message::Role::User);
    m->m_content = row.text(3);
    m->m_createdAt = fromMs(row.int64(4));
    m->m_promptTokens = row.int64(5);
    m->m_completionTokens = row.int64(6);
    // Text that does not decode gives an empty list, so one bad tool entry drops all of the
    // message's tools but not the message.
    m->m_tools = Message::decodeTools(row.text(7).toUtf8()).value_or(QList<Message::Tool>{});
    m->m_usedWebSearch = row.int64(8) != 0;
    m->m_ending = endingFrom(row.int64(9));
    m->m_endingDetail = row.text(10);
    // Sets the message's end of the link only; the chat's own list is not updated here.
    m->m_chat = chat;
    m->m_persisted = true;
    return m;
}

bool MessageCodec::arriving(const SqliteStatement &row)
{
    // Answers from the raw column, so a caller can test a row without creating a Message.
    return row.int64(9) == qint64(Message::Ending::Streaming);
}

QVariantMap MessageCodec::document(const SqliteStatement &row)
{
    return {{"chatId", optionalIdValue(row, 1)},
            {"role", row.text(2)},
            {"content", row.text(3)},
            {"createdAt", row.int64(4)},
            {"promptTokens", row.int64(5)},
            {"completionTokens", row.int64(6)},
            {"tools", row.text(7)},
            {"usedWebSearch", row.int64(8) != 0},
            {"ending", row.int64(9)},
            {"endingDetail", row.text(10)}};
}

void MessageCodec::apply(Message *m, const QVariantMap &f, AiChat *chat)
{
    const auto role = Message::roleFromText(f.value("role").toString());
    const auto tools = Message::decodeTools(f.value("tools").toString().toUtf8());
    m->setRole(role.value_or(Message::Role::User));
    m->setContent(f.value("content").toString());
    m->setCreatedAt(timeOf(f.value("createdAt")));
    m->setPromptTokens(f.value("promptTokens").toLongLong());
    m->setCompletionTokens(f.value("completionTokens").toLongLong());
    m->setTools(tools.value_or(QList<Message::Tool>()));
    m->setUsedWebSearch(f.value("usedWebSearch").toBool());
    m->setEnding(endingFrom(f.value("ending").toLongLong()), f.value("endingDetail").toString());
    // Three cases: a different chat takes the message over, the same chat changes nothing, and no
    // chat unlinks it. The last differs from AnnotationCodec::apply(), which keeps the old link
    // when given no parent.
    if (chat && m->chat() != chat)
        chat->appendMessage(m);
    else if (!chat)
        m->setChat(nullptr);
}

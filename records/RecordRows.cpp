#include "records/RecordRows.h"

#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "records/SqliteDatabase.h"

#include <span>

namespace {

qint64 toMs(const QDateTime &t)
{
    return t.toMSecsSinceEpoch();
}
QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}
QUuid idFrom(const QString &text)
{
    return QUuid::fromString(text);
}

void bindOptional(SqliteStatement &q, int index, const std::optional<QString> &value)
{
    if (value)
        q.bind(index, *value);
    else
        q.bindNull(index);
}

// A link to another record: its id, or NULL when there is none.
void bindIdOf(SqliteStatement &q, int index, const Record *related)
{
    if (related)
        q.bind(index, idText(related->id()));
    else
        q.bindNull(index);
}

bool run(SqliteStatement &q, QString *why)
{
    if (q.exec())
        return true;
    *why = q.error();
    return false;
}

std::optional<QString> optionalText(const SqliteStatement &q, int column)
{
    if (q.isNull(column))
        return std::nullopt;
    return q.text(column);
}

} // namespace

RecordRows::RecordRows(SqliteDatabase *db, Held held) : m_db(db), m_held(std::move(held)) {}

bool RecordRows::write(Record *record, QString *why)
{
    const bool ok = writeRow(record, why);
    if (!ok && why->isEmpty())
        *why = m_db->lastError();
    return ok;
}

bool RecordRows::writeRow(Record *record, QString *why)
{
    switch (record->kind()) {
    case Record::Kind::Chat: {
        auto *c = static_cast<AiChat *>(record);
        auto q = m_db->prepare(
            "INSERT INTO chat(id, title, createdAt, updatedAt, agentId) VALUES(?,?,?,?,?) "
            "ON CONFLICT(id) DO UPDATE SET title=excluded.title, createdAt=excluded.createdAt, "
            "updatedAt=excluded.updatedAt, agentId=excluded.agentId");
        if (!q)
            return false;
        q->bind(1, idText(c->id())).bind(2, c->m_title).bind(3, toMs(c->createdAt()));
        q->bind(4, toMs(c->m_updatedAt));
        bindIdOf(*q, 5, c->m_agent);
        return run(*q, why);
    }
    case Record::Kind::Message: {
        auto *m = static_cast<Message *>(record);
        auto q = m_db->prepare(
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
        q->bind(1, idText(m->id()));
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
        auto chat = m_db->prepare("UPDATE message SET chatId=?2 WHERE id=?1 AND chatId IS NOT ?2");
        if (!chat)
            return false;
        chat->bind(1, idText(m->id()));
        bindIdOf(*chat, 2, m->m_chat);
        return run(*chat, why);
    }
    case Record::Kind::Image: {
        auto *i = static_cast<AImage *>(record);
        if (i->m_dataDirty && i->m_data.size() > AImage::maxDataBytes) {
            *why = QStringLiteral("the image is larger than %1 MB")
                       .arg(AImage::maxDataBytes / (1024 * 1024));
            return false;
        }
        // Bytes that were never read are left as they are on disk.
        auto q = i->m_dataDirty
                     ? m_db->prepare("INSERT INTO image(id, messageId, createdAt, data) "
                                     "VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
                                     "messageId=excluded.messageId, createdAt=excluded.createdAt, "
                                     "data=excluded.data")
                     : m_db->prepare("UPDATE image SET messageId=?2, createdAt=?3 WHERE id=?1");
        if (!q)
            return false;
        q->bind(1, idText(i->id()));
        bindIdOf(*q, 2, i->m_message);
        q->bind(3, toMs(i->createdAt()));
        if (i->m_dataDirty)
            q->bindBlob(4, i->m_data);
        return run(*q, why);
    }
    case Record::Kind::Annotation: {
        auto *a = static_cast<Annotation *>(record);
        auto q = m_db->prepare(
            "INSERT INTO annotation(id, messageId, createdAt, type, url, title) "
            "VALUES(?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET messageId=excluded.messageId, "
            "createdAt=excluded.createdAt, type=excluded.type, url=excluded.url, "
            "title=excluded.title");
        if (!q)
            return false;
        q->bind(1, idText(a->id()));
        bindIdOf(*q, 2, a->m_message);
        q->bind(3, toMs(a->createdAt()));
        bindOptional(*q, 4, a->m_type);
        bindOptional(*q, 5, a->m_url);
        bindOptional(*q, 6, a->m_title);
        return run(*q, why);
    }
    case Record::Kind::Agent: {
        auto *a = static_cast<Agent *>(record);
        auto q = m_db->prepare(
            "INSERT INTO agent(id, name, modelId, temperature, systemPromt, isDefault, "
            "isDefaultInt, createdAt) VALUES(?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
            "name=excluded.name, modelId=excluded.modelId, temperature=excluded.temperature, "
            "systemPromt=excluded.systemPromt, isDefault=excluded.isDefault, "
            "isDefaultInt=excluded.isDefaultInt, createdAt=excluded.createdAt");
        if (!q)
            return false;
        q->bind(1, idText(a->id())).bind(2, a->m_name).bind(3, a->m_modelId);
        q->bind(4, a->m_temperature).bind(5, a->m_systemPromt);
        q->bind(6, qint64(a->m_isDefault ? 1 : 0)).bind(7, a->m_isDefaultInt);
        q->bind(8, toMs(a->createdAt()));
        return run(*q, why);
    }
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
    static const char *const agentSql[] = {"UPDATE chat SET agentId=NULL WHERE agentId=?1",
                                           "DELETE FROM agent WHERE id=?1"};
    std::span<const char *const> statements;
    switch (record->kind()) {
    case Record::Kind::Chat:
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
    for (const char *sql : statements) {
        auto q = m_db->prepare(sql);
        if (!q || !q->bind(1, idText(record->id())).exec())
            return false;
    }
    return true;
}

bool RecordRows::readIndex(QList<Agent *> *agents, QList<AiChat *> *chats, QString *error)
{
    auto agentRows = m_db->prepare("SELECT id, name, modelId, temperature, systemPromt, "
                                   "isDefault, isDefaultInt, createdAt FROM agent");
    auto chatRows = m_db->prepare("SELECT id, title, createdAt, updatedAt, agentId FROM chat");
    if (!agentRows || !chatRows) {
        if (error)
            *error = m_db->lastError();
        return false;
    }
    QHash<QUuid, Agent *> byId;
    while (agentRows->step()) {
        auto *a = new Agent;
        a->m_id = idFrom(agentRows->text(0));
        a->m_name = agentRows->text(1);
        a->m_modelId = agentRows->text(2);
        a->m_temperature = agentRows->real(3);
        a->m_systemPromt = agentRows->text(4);
        a->m_isDefault = agentRows->int64(5) != 0;
        a->m_isDefaultInt = agentRows->int64(6);
        a->m_createdAt = fromMs(agentRows->int64(7));
        a->m_persisted = true;
        byId.insert(a->m_id, a);
        agents->append(a);
    }
    while (chatRows->step()) {
        auto *c = new AiChat;
        c->m_id = idFrom(chatRows->text(0));
        c->m_title = chatRows->text(1);
        c->m_createdAt = fromMs(chatRows->int64(2));
        c->m_updatedAt = fromMs(chatRows->int64(3));
        if (!chatRows->isNull(4)) {
            if (Agent *agent = byId.value(idFrom(chatRows->text(4)))) {
                c->m_agent = agent;
                agent->m_chats.append(c);
            }
        }
        c->m_persisted = true;
        chats->append(c);
    }
    return true;
}

Message *RecordRows::readMessage(SqliteStatement &q, AiChat *chat)
{
    const QUuid id = idFrom(q.text(0));
    // A record already in memory (or deleted there) is newer than its row.
    if (m_held(id))
        return nullptr;
    auto *m = new Message;
    m->m_id = id;
    m->m_role = Message::roleFromText(q.text(1)).value_or(Message::Role::User);
    m->m_content = q.text(2);
    m->m_createdAt = fromMs(q.int64(3));
    m->m_promptTokens = q.int64(4);
    m->m_completionTokens = q.int64(5);
    m->m_tools = Message::decodeTools(q.text(6).toUtf8()).value_or(QList<Message::Tool>{});
    m->m_usedWebSearch = q.int64(7) != 0;
    const qint64 ending = q.int64(8);
    // An ending this version does not know reads as a whole answer.
    m->m_ending = ending >= 0 && ending <= qint64(Message::Ending::Failed)
                      ? Message::Ending(ending)
                      : Message::Ending::Complete;
    m->m_endingDetail = q.text(9);
    m->m_chat = chat;
    m->m_persisted = true;
    return m;
}

QList<Message *> RecordRows::readMessages(AiChat *chat)
{
    QList<Message *> out;
    // Oldest first. Stores written before creation times were kept apart within a chat can
    // hold a prompt and its answer with one time: a prompt comes before an answer then, and
    // the row order settles any other tie, so every load gives the same conversation.
    auto q = chat ? m_db->prepare("SELECT id, role, content, createdAt, promptTokens, "
                                  "completionTokens, tools, usedWebSearch, ending, "
                                  "endingDetail FROM message "
                                  "WHERE chatId=? ORDER BY createdAt, role IN ('assistant', "
                                  "'tool'), rowid")
                  : m_db->prepare("SELECT id, role, content, createdAt, promptTokens, "
                                  "completionTokens, tools, usedWebSearch, ending, "
                                  "endingDetail FROM message "
                                  "WHERE chatId IS NULL");
    if (!q)
        return out;
    if (chat)
        q->bind(1, idText(chat->id()));
    while (q->step()) {
        if (Message *m = readMessage(*q, chat))
            out.append(m);
    }
    return out;
}

QList<AImage *> RecordRows::readImages(Message *message)
{
    QList<AImage *> out;
    auto q = m_db->prepare("SELECT id, createdAt FROM image WHERE messageId=?");
    if (!q)
        return out;
    q->bind(1, idText(message->id()));
    while (q->step()) {
        const QUuid id = idFrom(q->text(0));
        if (m_held(id))
            continue;
        auto *image = new AImage;
        image->m_id = id;
        image->m_createdAt = fromMs(q->int64(1));
        image->m_message = message;
        image->m_persisted = true;
        image->m_dataDirty = false;
        out.append(image);
    }
    return out;
}

QList<Annotation *> RecordRows::readAnnotations(Message *message)
{
    QList<Annotation *> out;
    auto q =
        m_db->prepare("SELECT id, createdAt, type, url, title FROM annotation WHERE messageId=?");
    if (!q)
        return out;
    q->bind(1, idText(message->id()));
    while (q->step()) {
        const QUuid id = idFrom(q->text(0));
        if (m_held(id))
            continue;
        auto *a = new Annotation;
        a->m_id = id;
        a->m_createdAt = fromMs(q->int64(1));
        a->m_type = optionalText(*q, 2);
        a->m_url = optionalText(*q, 3);
        a->m_title = optionalText(*q, 4);
        a->m_message = message;
        a->m_persisted = true;
        out.append(a);
    }
    return out;
}

void RecordRows::readImageData(AImage *image)
{
    auto q = m_db->prepare("SELECT data FROM image WHERE id=?");
    if (!q)
        return;
    q->bind(1, idText(image->id()));
    if (q->step())
        image->m_data = q->blob(0);
}

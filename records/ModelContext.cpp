/*
 * Keeps records in memory as one object per id and writes their changes back to SQLite. loadIndex
 * brings in agents and chats; messages, images, annotations and image bytes are read on demand
 * through loadRelation, and rows already in memory or awaiting deletion are skipped. Changes
 * collect in m_dirty and m_deleted, start the autosave timer and queue a recordsChanged signal.
 * save writes both sets in one transaction and clears only what was committed, so whatever fails
 * stays pending for the retry timer.
 */
#include "records/ModelContext.h"

#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "records/SqliteDatabase.h"

#include <QCoreApplication>

#include <span>

namespace {
constexpr int kAutosaveMs = 500;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;

qint64 toMs(const QDateTime &t) { return t.toMSecsSinceEpoch(); }
QDateTime fromMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }
QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }
QUuid idFrom(const QString &text) { return QUuid::fromString(text); }

void bindOptional(SqliteStatement &q, int index, const std::optional<QString> &value)
{
    if (value)
        q.bind(index, *value);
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

// Both timers are single shot: after a failure it is saveFailedWith that arms the next try. The
// quit hook is skipped when the context is built without an application object.
ModelContext::ModelContext(SqliteDatabase *db, QObject *parent) : QObject(parent), m_db(db)
{
    m_autosave.setSingleShot(true);
    m_autosave.setInterval(kAutosaveMs);
    connect(&m_autosave, &QTimer::timeout, this, [this] { save(); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { save(); });
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { save(); });
    }
}

// Runs before QObject deletes the child records, so those that m_dirty and m_deleted point to
// still exist for this last save.
ModelContext::~ModelContext() { save(); }

// Agents are read first, because each chat row looks up its agent in m_byId. Fields are set
// directly and nothing enters m_dirty, so loading causes no save. Meant for an empty context: a
// second call would build second objects for the same rows.
bool ModelContext::loadIndex(QString *error)
{
    auto agents = m_db->prepare("SELECT id, name, modelId, temperature, systemPromt, isDefault, "
                                "isDefaultInt, createdAt FROM agent");
    auto chats =
        m_db->prepare("SELECT id, title, createdAt, updatedAt, agentId FROM chat");
    // Both statements are prepared before either is stepped, so a failure here leaves no
    // half-loaded index.
    if (!agents || !chats) {
        if (error)
            *error = m_db->lastError();
        return false;
    }
    while (agents->step()) {
        auto *a = new Agent(this);
        a->m_id = idFrom(agents->text(0));
        a->m_name = agents->text(1);
        a->m_modelId = agents->text(2);
        a->m_temperature = agents->real(3);
        a->m_systemPromt = agents->text(4);
        a->m_isDefault = agents->int64(5) != 0;
        a->m_isDefaultInt = agents->int64(6);
        a->m_createdAt = fromMs(agents->int64(7));
        a->m_persisted = true;
        adopt(a);
    }
    while (chats->step()) {
        auto *c = new AiChat(this);
        c->m_id = idFrom(chats->text(0));
        c->m_title = chats->text(1);
        c->m_createdAt = fromMs(chats->int64(2));
        c->m_updatedAt = fromMs(chats->int64(3));
        if (!chats->isNull(4)) {
            if (auto *agent = qobject_cast<Agent *>(m_byId.value(idFrom(chats->text(4))))) {
                c->m_agent = agent;
                agent->m_chats.append(c);
            }
        }
        c->m_persisted = true;
        adopt(c);
    }
    return true;
}

// Shared by loading and insert, so it marks nothing as changed. The id must be set beforehand,
// since it is the key in m_byId. Messages, images and annotations get no list here and are found
// through m_byId or their parent.
void ModelContext::adopt(Record *record)
{
    record->m_context = this;
    record->setParent(this);
    m_byId.insert(record->id(), record);
    if (auto *chat = qobject_cast<AiChat *>(record))
        m_chats.append(chat);
    else if (auto *agent = qobject_cast<Agent *>(record))
        m_agents.append(agent);
}

void ModelContext::forget(Record *record)
{
    m_byId.remove(record->id());
    m_dirty.remove(record);
    if (auto *chat = qobject_cast<AiChat *>(record))
        m_chats.removeOne(chat);
    else if (auto *agent = qobject_cast<Agent *>(record))
        m_agents.removeOne(agent);
}

// Takes in a record and, by recursion, the records linked to it. The first test also ends the
// recursion: a new message inserts its chat, the chat inserts its messages, and the first message
// returns at once because adopt has already set its context. A removed record cannot come back.
void ModelContext::insert(Record *record)
{
    if (!record || record->m_context == this || record->m_deleted)
        return;
    adopt(record);
    // A new record has nothing on disk to load.
    record->m_loaded = ~0u;
    m_dirty.insert(record);
    scheduleNotify(record->kind());
    // Restarts a running timer, so a burst of inserts is saved together 500 ms after the last one;
    // markChanged leaves a running timer alone.
    m_autosave.start();

    // New records linked to this one join the context with it.
    if (auto *chat = qobject_cast<AiChat *>(record)) {
        for (Message *m : chat->m_messages)
            insert(m);
        if (chat->m_agent)
            insert(chat->m_agent);
    } else if (auto *message = qobject_cast<Message *>(record)) {
        if (message->m_chat)
            insert(message->m_chat);
        for (AImage *i : message->m_images)
            insert(i);
        for (Annotation *a : message->m_annotations)
            insert(a);
    } else if (auto *image = qobject_cast<AImage *>(record)) {
        if (image->m_message)
            insert(image->m_message);
    } else if (auto *annotation = qobject_cast<Annotation *>(record)) {
        if (annotation->m_message)
            insert(annotation->m_message);
    }
}

// Unlinks the record, spreads the deletion to what belongs to it, and queues the row's deletion
// for save. m_deleted is set before the cascades because they can meet: removing an image removes
// its message, which removes its other images, and a call that reaches a record already being
// removed returns at once.
void ModelContext::remove(Record *record)
{
    if (!record || record->m_deleted)
        return;
    record->m_deleted = true;

    if (auto *chat = qobject_cast<AiChat *>(record)) {
        // Cascade: the chat's messages go with it.
        const QList<Message *> messages = chat->messages();
        // The list is a copy, because each removal unlinks its message from the chat.
        for (Message *m : messages)
            remove(m);
        if (chat->m_agent)
            chat->m_agent->unlinkChat(chat);
        chat->m_agent = nullptr;
    } else if (auto *message = qobject_cast<Message *>(record)) {
        // A deleted message takes its images and citations along, so no picture of the
        // user stays on disk where nothing can reach it.
        const QList<AImage *> images = message->images();
        for (AImage *i : images)
            remove(i);
        const QList<Annotation *> annotations = message->annotations();
        for (Annotation *a : annotations)
            remove(a);
        if (message->m_chat) {
            message->m_chat->unlinkMessage(message);
            if (!message->m_chat->m_deleted)
                markChanged(message->m_chat);
        }
        message->m_chat = nullptr;
    } else if (auto *image = qobject_cast<AImage *>(record)) {
        // Deleting an image deletes the message it belongs to.
        if (Message *owner = image->m_message) {
            // The link is cut before the owner is removed, so the owner's cascade covers only its
            // remaining images.
            owner->unlinkImage(image);
            image->m_message = nullptr;
            remove(owner);
        }
    } else if (auto *annotation = qobject_cast<Annotation *>(record)) {
        if (Message *owner = annotation->m_message) {
            owner->unlinkAnnotation(annotation);
            annotation->m_message = nullptr;
            remove(owner);
        }
    } else if (auto *agent = qobject_cast<Agent *>(record)) {
        // An agent's chats outlive it and just lose the link. They are copied because setAgent may
        // edit the agent's own list.
        const QList<AiChat *> chats = agent->m_chats;
        for (AiChat *c : chats)
            c->setAgent(nullptr);
    }

    if (record->m_context == this) {
        forget(record);
        // A record never written has no row, so dropping it from m_dirty is enough. For the others
        // the id stays in m_deletedIds until the deletion is committed, which keeps a load in the
        // meantime from bringing the row back as a new object.
        if (record->m_persisted) {
            m_deleted.append(record);
            m_deletedIds.insert(record->id());
        }
        record->m_context = nullptr;
        scheduleNotify(record->kind());
        m_autosave.start();
    }
}

// Changes to a record outside this context, or already removed, are ignored. The timer is started
// only if idle, so steady edits are written about every 500 ms instead of putting the save off for
// as long as they continue.
void ModelContext::markChanged(Record *record)
{
    if (record->m_context != this || record->m_deleted)
        return;
    m_dirty.insert(record);
    scheduleNotify(record->kind());
    if (!m_autosave.isActive())
        m_autosave.start();
}

bool ModelContext::hasChanges() const { return !m_dirty.isEmpty() || !m_deleted.isEmpty(); }

// Collects kinds as bits and queues a single flush through the event loop. Inserting a chat with
// ten messages and no agent sets two bits, and so leads to two signals rather than eleven, sent
// after the caller has finished.
void ModelContext::scheduleNotify(Record::Kind kind)
{
    m_pendingKinds |= 1u << int(kind);
    if (m_notifyQueued)
        return;
    m_notifyQueued = true;
    QMetaObject::invokeMethod(this, &ModelContext::flushNotifications, Qt::QueuedConnection);
}

void ModelContext::flushNotifications()
{
    // State is cleared before emitting, so a slot that changes records again queues a fresh flush
    // instead of losing its notice.
    m_notifyQueued = false;
    const unsigned kinds = m_pendingKinds;
    m_pendingKinds = 0;
    // Agent is taken as the last kind; one placed after it would get no signal.
    for (int k = 0; k <= int(Record::Kind::Agent); ++k) {
        if (kinds & (1u << k))
            emit recordsChanged(Record::Kind(k));
    }
}

// True means that everything pending was written. False covers two cases: the whole transaction
// was given up, or it was committed while some records failed and stay queued. Memory is updated
// only after COMMIT, so a rollback needs no undoing there.
bool ModelContext::save(QString *error)
{
    m_autosave.stop();
    m_retry.stop();
    // An earlier failure can end without a write, for instance when the unsaved record that caused
    // it is removed, so the problem is cleared here too.
    if (!hasChanges()) {
        setSaveProblem({});
        return true;
    }
    QString err;
    // IMMEDIATE takes the write lock now, so a database held by another writer fails here, before
    // any record has been tried.
    if (!m_db->exec("BEGIN IMMEDIATE", &err))
        return saveFailedWith(QStringLiteral("Could not save your changes: %1").arg(err), error);

    // Each record is written under a savepoint of its own: one that cannot be written is
    // rolled back alone and stays pending, and everything else is saved. Rows are written
    // before deletions run, so a record moved away from a deleted parent is not taken along
    // by the deletion's cascade on disk.
    QList<Record *> written;
    QList<const Record *> removed;
    QList<std::pair<const Record *, QString>> failures;
    // The result says whether the transaction can go on, not whether the record was written: a
    // failed write is noted in failures and still gives true. False comes only from a savepoint
    // that could not be made, which ends the save.
    auto attempt = [&](const Record *record, const std::function<bool(QString *)> &write) {
        if (!m_db->exec("SAVEPOINT record", &err))
            return false;
        QString why;
        if (write(&why)) {
            m_db->exec("RELEASE record");
            return true;
        }
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so it has to be released as
        // well.
        m_db->exec("ROLLBACK TO record");
        m_db->exec("RELEASE record");
        failures.append({record, why});
        return true;
    };
    bool ok = true;
    for (Record *r : std::as_const(m_dirty)) {
        ok = attempt(r, [&](QString *why) {
            if (writeRecord(r, why)) {
                // Only noted here: m_dirty is being iterated, and the write still depends on
                // COMMIT.
                written.append(r);
                return true;
            }
            return false;
        });
        if (!ok)
            break;
    }
    for (int i = 0; ok && i < m_deleted.size(); ++i) {
        const Record *r = m_deleted.at(i);
        ok = attempt(r, [&](QString *why) {
            if (writeDeletion(r)) {
                removed.append(r);
                return true;
            }
            *why = m_db->lastError();
            return false;
        });
    }
    if (!ok || !m_db->exec("COMMIT", &err)) {
        if (err.isEmpty())
            err = m_db->lastError();
        m_db->exec("ROLLBACK");
        return saveFailedWith(QStringLiteral("Could not save your changes: %1").arg(err), error);
    }
    for (Record *r : std::as_const(written)) {
        r->m_persisted = true;
        // The bytes are on disk now, so a later change to this image can use the plain UPDATE in
        // writeRow.
        if (auto *image = qobject_cast<AImage *>(r))
            image->m_dataDirty = false;
        m_dirty.remove(r);
    }
    for (const Record *r : std::as_const(removed)) {
        m_deleted.removeOne(r);
        m_deletedIds.remove(r->id());
    }
    if (!failures.isEmpty()) {
        // The same problem reads the same on every attempt: the first by kind and age.
        const auto &[record, why] = *std::min_element(
            failures.cbegin(), failures.cend(), [](const auto &a, const auto &b) {
                // Kind is compared first and createdAt second, so the choice does not depend on
                // the order in which the set was walked.
                return std::pair(a.first->kind(), a.first->createdAt())
                       < std::pair(b.first->kind(), b.first->createdAt());
            });
        QString text = QStringLiteral("Could not save %1: %2").arg(describe(record), why);
        if (failures.size() > 1)
            text += QStringLiteral(" (and %1 more changes)").arg(failures.size() - 1);
        return saveFailedWith(text, error);
    }
    m_retryDelay = 0;
    setSaveProblem({});
    return true;
}

// Common end of a failed save; its constant false lets save return it directly. saveFailed goes
// out on each failure, while saveProblemChanged follows only when the text differs from the last
// one.
bool ModelContext::saveFailedWith(const QString &text, QString *error)
{
    if (error)
        *error = text;
    setSaveProblem(text);
    emit saveFailed(text);
    // Nothing is dropped: the pending changes are tried again, less often the longer the
    // problem lasts, and at once with the next change.
    m_retryDelay = std::clamp(m_retryDelay * 2, kFirstRetryMs, kLastRetryMs);
    // Starting from 0 the waits are 1000, 2000, 4000, 8000 and 16000 ms, then 30000, because 32000
    // is cut to the limit.
    m_retry.start(m_retryDelay);
    return false;
}

void ModelContext::setSaveProblem(const QString &text)
{
    if (m_saveProblem == text)
        return;
    m_saveProblem = text;
    emit saveProblemChanged();
}

// Puts a record into words for the save error. A null record is treated as a chat, the one case
// below that checks for null, so the casts in the others are not reached with it.
QString ModelContext::describe(const Record *record)
{
    auto quoted = [](QString text) {
        text = text.simplified();
        // Line breaks are already folded into spaces here; a title of 45 characters becomes its
        // first 40 and an ellipsis.
        if (text.size() > 40)
            text = text.left(40) + QStringLiteral("…");
        return QStringLiteral("“%1”").arg(text);
    };
    auto chatName = [&](const AiChat *chat) {
        return chat ? QStringLiteral(" in the chat %1").arg(quoted(chat->title())) : QString();
    };
    switch (record ? record->kind() : Record::Kind::Chat) {
    case Record::Kind::Chat:
        return record ? QStringLiteral("the chat %1").arg(
                            quoted(static_cast<const AiChat *>(record)->title()))
                      : QStringLiteral("a chat");
    case Record::Kind::Message: {
        const auto *m = static_cast<const Message *>(record);
        return (m->role() == Message::Role::Assistant ? QStringLiteral("an answer")
                                                      : QStringLiteral("a message")) +
               chatName(m->chat());
    }
    case Record::Kind::Image: {
        const Message *owner = static_cast<const AImage *>(record)->message();
        return QStringLiteral("an image") + chatName(owner ? owner->chat() : nullptr);
    }
    case Record::Kind::Annotation:
        return QStringLiteral("a citation");
    case Record::Kind::Agent:
        return QStringLiteral("the assistant %1")
            .arg(quoted(static_cast<const Agent *>(record)->name()));
    }
    return QStringLiteral("a record");
}

// writeRow leaves why empty when a statement could not be prepared, and the database's last error
// fills in. why has to arrive empty, or an old text would hide that error.
bool ModelContext::writeRecord(Record *record, QString *why)
{
    const bool ok = writeRow(record, why);
    if (!ok && why->isEmpty())
        *why = m_db->lastError();
    return ok;
}

// Writes one row inside the record's savepoint. The upserts update an existing row in place;
// INSERT OR REPLACE would delete and re-create it with a new rowid, and loadMessages relies on
// rowid to order ties. A missing parent is stored as NULL.
bool ModelContext::writeRow(Record *record, QString *why)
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
        if (c->m_agent)
            q->bind(5, idText(c->m_agent->id()));
        else
            q->bindNull(5);
        return run(*q, why);
    }
    case Record::Kind::Message: {
        auto *m = static_cast<Message *>(record);
        auto q = m_db->prepare(
            "INSERT INTO message(id, chatId, role, content, createdAt, promptTokens, "
            "completionTokens, tools, usedWebSearch) VALUES(?,?,?,?,?,?,?,?,?) "
            "ON CONFLICT(id) DO UPDATE SET chatId=excluded.chatId, role=excluded.role, "
            "content=excluded.content, createdAt=excluded.createdAt, "
            "promptTokens=excluded.promptTokens, completionTokens=excluded.completionTokens, "
            "tools=excluded.tools, usedWebSearch=excluded.usedWebSearch");
        if (!q)
            return false;
        q->bind(1, idText(m->id()));
        if (m->m_chat)
            q->bind(2, idText(m->m_chat->id()));
        else
            q->bindNull(2);
        q->bind(3, Message::roleText(m->m_role)).bind(4, m->m_content);
        q->bind(5, toMs(m->createdAt())).bind(6, m->m_promptTokens);
        q->bind(7, m->m_completionTokens);
        q->bind(8, QString::fromUtf8(Message::encodeTools(m->m_tools)));
        q->bind(9, qint64(m->m_usedWebSearch ? 1 : 0));
        return run(*q, why);
    }
    case Record::Kind::Image: {
        auto *i = static_cast<AImage *>(record);
        // Checked only for bytes about to be written. The failure stays with this image: it
        // remains pending, and the other records in the save can still go through.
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
        // The UPDATE numbers its parameters so these same three indexes serve both statements;
        // only the INSERT has a fourth, bound when the bytes are dirty.
        q->bind(1, idText(i->id()));
        if (i->m_message)
            q->bind(2, idText(i->m_message->id()));
        else
            q->bindNull(2);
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
        if (a->m_message)
            q->bind(2, idText(a->m_message->id()));
        else
            q->bindNull(2);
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

// Runs the statements for the record's kind, all bound to the same id, children before the row
// they belong to. The first failure returns false, and the caller's savepoint takes back those
// that already ran.
bool ModelContext::writeDeletion(const Record *record)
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
    case Record::Kind::Chat: statements = chatSql; break;
    case Record::Kind::Message: statements = messageSql; break;
    case Record::Kind::Image: statements = imageSql; break;
    case Record::Kind::Annotation: statements = annotationSql; break;
    case Record::Kind::Agent: statements = agentSql; break;
    }
    for (const char *sql : statements) {
        auto q = m_db->prepare(sql);
        // Rows that a child's own deletion already removed match nothing here, and the statement
        // still succeeds.
        if (!q || !q->bind(1, idText(record->id())).exec())
            return false;
    }
    return true;
}

// Fills in one relation of a record on demand. relation matters only for messages, where 0 means
// images and another value annotations; a chat has just its messages, an image its bytes, and an
// agent nothing to load.
void ModelContext::loadRelation(Record *record, int relation)
{
    if (auto *chat = qobject_cast<AiChat *>(record))
        loadMessages(chat);
    else if (auto *message = qobject_cast<Message *>(record))
        relation == 0 ? loadImages(message) : loadAnnotations(message);
    else if (auto *image = qobject_cast<AImage *>(record))
        loadImageData(image);
}

// Turns the current row into a message, or gives null when the row must be skipped. Both callers
// have to select the eight columns in this order. The skip also covers a message moved to another
// chat in memory but not yet on disk: it must not reappear in the chat its row still names.
Message *ModelContext::readMessage(SqliteStatement &q, AiChat *chat)
{
    const QUuid id = idFrom(q.text(0));
    // A record already in memory (or deleted there) is newer than its row.
    if (m_byId.contains(id) || m_deletedIds.contains(id))
        return nullptr;
    auto *m = new Message(this);
    m->m_id = id;
    // An unknown role falls back to User, and tools that cannot be decoded to an empty list, so
    // one odd value does not lose the message.
    m->m_role = Message::roleFromText(q.text(1)).value_or(Message::Role::User);
    m->m_content = q.text(2);
    m->m_createdAt = fromMs(q.int64(3));
    m->m_promptTokens = q.int64(4);
    m->m_completionTokens = q.int64(5);
    m->m_tools = Message::decodeTools(q.text(6).toUtf8()).value_or(QList<Message::Tool>{});
    m->m_usedWebSearch = q.int64(7) != 0;
    m->m_chat = chat;
    m->m_persisted = true;
    adopt(m);
    return m;
}

// The role test in ORDER BY yields 0 or 1, so at the same createdAt a user row sorts with 0 before
// an assistant row with 1.
void ModelContext::loadMessages(AiChat *chat)
{
    // Oldest first. Stores written before creation times were kept apart within a chat can
    // hold a prompt and its answer with one time: a prompt comes before an answer then, and
    // the row order settles any other tie, so every load gives the same conversation.
    auto q = m_db->prepare("SELECT id, role, content, createdAt, promptTokens, "
                           "completionTokens, tools, usedWebSearch FROM message WHERE chatId=? "
                           "ORDER BY createdAt, role IN ('assistant', 'tool'), rowid");
    if (!q)
        return;
    q->bind(1, idText(chat->id()));
    while (q->step()) {
        if (Message *m = readMessage(*q, chat))
            chat->m_messages.append(m);
    }
}

// Builds the image objects without their bytes, which loadImageData fetches separately, so listing
// a message's images does not pull the pictures into memory.
void ModelContext::loadImages(Message *message)
{
    auto q = m_db->prepare("SELECT id, createdAt FROM image WHERE messageId=?");
    if (!q)
        return;
    q->bind(1, idText(message->id()));
    while (q->step()) {
        const QUuid id = idFrom(q->text(0));
        if (m_byId.contains(id) || m_deletedIds.contains(id))
            continue;
        auto *image = new AImage(this);
        image->m_id = id;
        image->m_createdAt = fromMs(q->int64(1));
        image->m_message = message;
        image->m_persisted = true;
        // Until new bytes are set, saving this image must take the UPDATE path; marked dirty, it
        // would overwrite the stored picture with empty data.
        image->m_dataDirty = false;
        adopt(image);
        message->m_images.append(image);
    }
}

void ModelContext::loadAnnotations(Message *message)
{
    auto q = m_db->prepare(
        "SELECT id, createdAt, type, url, title FROM annotation WHERE messageId=?");
    if (!q)
        return;
    q->bind(1, idText(message->id()));
    while (q->step()) {
        const QUuid id = idFrom(q->text(0));
        if (m_byId.contains(id) || m_deletedIds.contains(id))
            continue;
        auto *a = new Annotation(this);
        a->m_id = id;
        a->m_createdAt = fromMs(q->int64(1));
        a->m_type = optionalText(*q, 2);
        a->m_url = optionalText(*q, 3);
        a->m_title = optionalText(*q, 4);
        a->m_message = message;
        a->m_persisted = true;
        adopt(a);
        message->m_annotations.append(a);
    }
}

// Leaves m_dataDirty alone, since the bytes match the row. When no row is found m_data keeps what
// it had.
void ModelContext::loadImageData(AImage *image)
{
    auto q = m_db->prepare("SELECT data FROM image WHERE id=?");
    if (!q)
        return;
    q->bind(1, idText(image->id()));
    if (q->step())
        image->m_data = q->blob(0);
}

// Returns the records of a kind, loading what is still only on disk. Chats and agents are taken as
// complete after loadIndex; the other kinds are gathered through the messages, so this can read
// large parts of the store. Their result follows m_byId's order, not age.
QList<Record *> ModelContext::allRecords(Record::Kind kind)
{
    QList<Record *> out;
    switch (kind) {
    case Record::Kind::Chat:
        for (AiChat *c : std::as_const(m_chats))
            out.append(c);
        return out;
    case Record::Kind::Agent:
        for (Agent *a : std::as_const(m_agents))
            out.append(a);
        return out;
    default:
        break;
    }
    if (!m_allMessagesLoaded) {
        m_allMessagesLoaded = true;
        for (AiChat *c : std::as_const(m_chats))
            c->messages();
        // Messages that belong to no chat.
        if (auto q = m_db->prepare("SELECT id, role, content, createdAt, promptTokens, "
                                   "completionTokens, tools, usedWebSearch FROM message "
                                   "WHERE chatId IS NULL")) {
            while (q->step()) {
                // Marks its images and annotations as not read yet, so they load when first asked
                // for.
                if (Message *m = readMessage(*q, nullptr))
                    m->m_loaded = 0;
            }
        }
    }
    // A copy, because images() and annotations() can adopt new records into m_byId, and changing
    // the container while walking it would invalidate the iterators.
    const QList<Record *> records = m_byId.values();
    for (Record *r : records) {
        if (kind == Record::Kind::Image) {
            if (auto *m = qobject_cast<Message *>(r))
                m->images();
        } else if (kind == Record::Kind::Annotation) {
            if (auto *m = qobject_cast<Message *>(r))
                m->annotations();
        }
    }
    // A second walk, after the loading, so it also finds the records just brought in.
    for (Record *r : m_byId) {
        if (r->kind() == kind)
            out.append(r);
    }
    return out;
}

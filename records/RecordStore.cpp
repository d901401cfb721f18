/*
 * Holds the live records by id and turns edits into debounced SQLite transactions. Records enter
 * through adopt(), either read from disk by loadIndex() and loadRelation() or new through
 * insert(). Edits and removals fill m_dirty and m_deleted and start m_autosave, whose timeout runs
 * save(). A failed save leaves its records in those collections and arms m_retry, so the two
 * collections are the whole truth about pending work. Change signals take a separate path,
 * gathered in m_pendingKinds and emitted later from the event loop.
 */
#include "records/RecordStore.h"

#include "core/SqliteDatabase.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"

#include <QCoreApplication>

namespace {
constexpr int kAutosaveMs = 500;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
} // namespace

RecordStore::RecordStore(SqliteDatabase *db, QObject *parent)
    : QObject(parent), m_db(db), m_rows(db, [this](const QUuid &id) {
          return m_byId.contains(id) || m_deletedIds.contains(id);
      })
{
    m_autosave.setSingleShot(true);
    m_autosave.setInterval(kAutosaveMs);
    connect(&m_autosave, &QTimer::timeout, this, [this] { save(); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { save(); });
    // A store can be built without an application object; it then relies on the destructor for its
    // last save.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { save(); });
    }
}

// The database must still be open here. The records are child objects, which QObject destroys
// after this body, so save() can still read them.
RecordStore::~RecordStore()
{
    save();
}

bool RecordStore::loadIndex(QString *error)
{
    QList<Agent *> agents;
    QList<AiChat *> chats;
    // On failure nothing has been adopted yet, so the store stays as it was.
    if (!m_rows.readIndex(&agents, &chats, error))
        return false;
    for (Agent *a : std::as_const(agents))
        adopt(a);
    for (AiChat *c : std::as_const(chats))
        adopt(c);
    return true;
}

// Shared by loading and insert(), so it neither marks the record dirty nor schedules a
// notification; insert() does both itself.
void RecordStore::adopt(Record *record)
{
    record->m_store = this;
    record->setParent(this);
    m_byId.insert(record->id(), record);
    if (auto *chat = qobject_cast<AiChat *>(record))
        m_chats.append(chat);
    else if (auto *agent = qobject_cast<Agent *>(record))
        m_agents.append(agent);
}

// Undoes adopt()'s bookkeeping but leaves m_store set and the object alive. Dropping the record
// from m_dirty keeps save() from writing a row that is about to be deleted.
void RecordStore::forget(Record *record)
{
    m_byId.remove(record->id());
    m_dirty.remove(record);
    m_deferred.remove(record);
    if (auto *chat = qobject_cast<AiChat *>(record))
        m_chats.removeOne(chat);
    else if (auto *agent = qobject_cast<Agent *>(record))
        m_agents.removeOne(agent);
}

void RecordStore::insert(Record *record)
{
    // The m_store test also ends the recursion below: a chat inserts its message, the message
    // inserts its chat, and that second call returns here because adopt() has already run.
    if (!record || record->m_store == this || record->m_deleted)
        return;
    adopt(record);
    // A new record has nothing on disk to load.
    record->m_loaded = ~0u;
    m_dirty.insert(record);
    scheduleNotify(record->kind());
    // Restarts a running timer, so a burst of inserts is saved together, one interval after the
    // last of them.
    m_autosave.start();

    // New records linked to this one join the store with it.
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

void RecordStore::remove(Record *record)
{
    if (!record || record->m_deleted)
        return;
    // Set before the cascade, because the calls below come back to this record: removing an image
    // removes its message, which removes its other images, each of which asks to remove the
    // message again.
    record->m_deleted = true;

    if (auto *chat = qobject_cast<AiChat *>(record)) {
        // Cascade: the chat's messages go with it.
        const QList<Message *> messages = chat->messages();
        // Walks a copy of the list, since each removal unlinks its message from the chat.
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
            // When the chat itself is being removed its flag is already set, so only a surviving
            // chat is queued for writing.
            if (!message->m_chat->m_deleted)
                markChanged(message->m_chat);
        }
        message->m_chat = nullptr;
    } else if (auto *image = qobject_cast<AImage *>(record)) {
        // Deleting an image deletes the message it belongs to.
        if (Message *owner = image->m_message) {
            // The link is cut before the owner is removed, so the owner's own cascade no longer
            // starts from this image.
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
        const QList<AiChat *> chats = agent->m_chats;
        // Chats outlive their agent and are left without one. The loop uses a copy because the
        // agent's list may change as they let go.
        for (AiChat *c : chats)
            c->setAgent(nullptr);
    }

    if (record->m_store == this) {
        forget(record);
        // A record inserted and removed between two saves has no row, so it disappears without any
        // database work. The object itself is not destroyed here; it remains a child of the store.
        if (record->m_persisted) {
            m_deleted.append(record);
            m_deletedIds.insert(record->id());
        }
        record->m_store = nullptr;
        scheduleNotify(record->kind());
        m_autosave.start();
    }
}

void RecordStore::markChanged(Record *record)
{
    if (record->m_store != this || record->m_deleted)
        return;
    m_dirty.insert(record);
    scheduleNotify(record->kind());
    // Unlike insert(), a running timer is left alone, so steady editing cannot postpone the save
    // indefinitely. A deferred record becomes dirty without starting the timer.
    if (!m_autosave.isActive() && !m_deferred.contains(record))
        m_autosave.start();
}

void RecordStore::deferWrites(Record *record)
{
    if (record && record->m_store == this)
        m_deferred.insert(record);
}

void RecordStore::resumeWrites(Record *record)
{
    // Does nothing for a record that was not deferred. The timer starts only if changes piled up
    // meanwhile.
    if (m_deferred.remove(record) && m_dirty.contains(record) && !m_autosave.isActive())
        m_autosave.start();
}

bool RecordStore::hasChanges() const
{
    return !m_dirty.isEmpty() || !m_deleted.isEmpty();
}

void RecordStore::scheduleNotify(Record::Kind kind)
{
    // One bit per kind: a kind with value 2 sets bit 4, and repeated changes of that kind before
    // the flush add nothing.
    m_pendingKinds |= 1u << int(kind);
    if (m_notifyQueued)
        return;
    m_notifyQueued = true;
    QMetaObject::invokeMethod(this, &RecordStore::flushNotifications, Qt::QueuedConnection);
}

void RecordStore::flushNotifications()
{
    // Both fields are reset before emitting, so a change made by a slot queues a new flush instead
    // of being lost.
    m_notifyQueued = false;
    const unsigned kinds = m_pendingKinds;
    m_pendingKinds = 0;
    // Relies on Agent being the highest kind; a kind with a larger value would not be announced.
    for (int k = 0; k <= int(Record::Kind::Agent); ++k) {
        if (kinds & (1u << k))
            emit recordsChanged(Record::Kind(k));
    }
}

bool RecordStore::save(QString *error)
{
    m_autosave.stop();
    m_retry.stop();
    // Also true when nothing is dirty. With only deferred changes left, save() opens no
    // transaction and returns true, although hasChanges() stays true.
    const bool onlyDeferred = std::all_of(m_dirty.cbegin(), m_dirty.cend(),
                                          [this](Record *r) { return m_deferred.contains(r); });
    if (onlyDeferred && m_deleted.isEmpty()) {
        setSaveProblem({});
        return true;
    }
    QString err;
    // IMMEDIATE takes the write lock at once, so a locked database fails here, before any record
    // is tried.
    if (!m_db->exec("BEGIN IMMEDIATE", &err))
        return saveFailedWith(QStringLiteral("Could not save your changes: %1").arg(err), error);

    // Each record is written under a savepoint of its own: one that cannot be written is
    // rolled back alone and stays pending, and everything else is saved. Rows are written
    // before deletions run, so a record moved away from a deleted parent is not taken along
    // by the deletion's cascade on disk.
    QList<Record *> written;
    QList<const Record *> removed;
    QList<std::pair<const Record *, QString>> failures;
    // Returns false only when the savepoint cannot be opened, which abandons the whole save. A
    // failed write is noted in failures and returns true so that the loop goes on. ROLLBACK TO
    // leaves the savepoint open, hence the RELEASE after it.
    auto attempt = [&](const Record *record, const std::function<bool(QString *)> &write) {
        if (!m_db->exec("SAVEPOINT record", &err))
            return false;
        QString why;
        if (write(&why)) {
            m_db->exec("RELEASE record");
            return true;
        }
        m_db->exec("ROLLBACK TO record");
        m_db->exec("RELEASE record");
        failures.append({record, why});
        return true;
    };
    bool ok = true;
    for (Record *r : std::as_const(m_dirty)) {
        if (m_deferred.contains(r))
            continue;
        ok = attempt(r, [&](QString *why) {
            if (m_rows.write(r, why)) {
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
            if (m_rows.erase(r)) {
                removed.append(r);
                return true;
            }
            *why = m_db->lastError();
            return false;
        });
    }
    // COMMIT is skipped when a savepoint failed. After the rollback m_dirty and m_deleted are
    // still complete, since they are trimmed only below.
    if (!ok || !m_db->exec("COMMIT", &err)) {
        if (err.isEmpty())
            err = m_db->lastError();
        m_db->exec("ROLLBACK");
        return saveFailedWith(QStringLiteral("Could not save your changes: %1").arg(err), error);
    }
    // Runs only after COMMIT. m_persisted makes a later remove() queue a row deletion for this
    // record.
    for (Record *r : std::as_const(written)) {
        r->m_persisted = true;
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
        const auto &[record, why] =
            *std::min_element(failures.cbegin(), failures.cend(), [](const auto &a, const auto &b) {
                // m_dirty is a hash set with no fixed order, so taking the first failure could
                // change the text between retries and make setSaveProblem() signal again.
                return std::pair(a.first->kind(), a.first->createdAt()) <
                       std::pair(b.first->kind(), b.first->createdAt());
            });
        // Both arguments go into one arg() call, so a "%2" inside a chat title is not taken for a
        // placeholder.
        QString text = QStringLiteral("Could not save %1: %2").arg(describe(record), why);
        if (failures.size() > 1)
            text += QStringLiteral(" (and %1 more changes)").arg(failures.size() - 1);
        // The other records are already committed at this point; false means that the failed ones
        // remain pending.
        return saveFailedWith(text, error);
    }
    m_retryDelay = 0;
    setSaveProblem({});
    return true;
}

bool RecordStore::saveFailedWith(const QString &text, QString *error)
{
    if (error)
        *error = text;
    setSaveProblem(text);
    emit saveFailed(text);
    // Nothing is dropped: the pending changes are tried again, less often the longer the
    // problem lasts, and at once with the next change.
    m_retryDelay = std::clamp(m_retryDelay * 2, kFirstRetryMs, kLastRetryMs);
    m_retry.start(m_retryDelay);
    return false;
}

void RecordStore::setSaveProblem(const QString &text)
{
    // Retries that fail with the same text emit saveFailed each time but saveProblemChanged just
    // once.
    if (m_saveProblem == text)
        return;
    m_saveProblem = text;
    emit saveProblemChanged();
}

QString RecordStore::describe(const Record *record)
{
    // Line breaks and runs of spaces become single spaces first. A title of 50 characters is then
    // cut to 40 plus the ellipsis.
    auto quoted = [](QString text) {
        text = text.simplified();
        if (text.size() > 40)
            text = text.left(40) + QStringLiteral("…");
        return QStringLiteral("“%1”").arg(text);
    };
    auto chatName = [&](const AiChat *chat) {
        return chat ? QStringLiteral(" in the chat %1").arg(quoted(chat->title())) : QString();
    };
    // A null record is treated as a chat without a title and gives "a chat".
    switch (record ? record->kind() : Record::Kind::Chat) {
    case Record::Kind::Chat:
        return record ? QStringLiteral("the chat %1")
                            .arg(quoted(static_cast<const AiChat *>(record)->title()))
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

// The relation number matters only for messages: 0 reads images, any other value annotations.
// Results are appended straight to the lists without markChanged(), so reading does not make
// anything dirty.
void RecordStore::loadRelation(Record *record, int relation)
{
    if (auto *chat = qobject_cast<AiChat *>(record)) {
        for (Message *m : m_rows.readMessages(chat)) {
            adopt(m);
            chat->m_messages.append(m);
        }
    } else if (auto *message = qobject_cast<Message *>(record)) {
        if (relation == 0) {
            for (AImage *image : m_rows.readImages(message)) {
                adopt(image);
                message->m_images.append(image);
            }
        } else {
            for (Annotation *a : m_rows.readAnnotations(message)) {
                adopt(a);
                message->m_annotations.append(a);
            }
        }
    } else if (auto *image = qobject_cast<AImage *>(record)) {
        m_rows.readImageData(image);
    }
}

QList<Record *> RecordStore::allRecords(Record::Kind kind)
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
        // Called for its side effect of loading the chat's messages into m_byId.
        for (AiChat *c : std::as_const(m_chats))
            c->messages();
        // Messages that belong to no chat.
        for (Message *m : m_rows.readMessages(nullptr)) {
            adopt(m);
            // No relation counts as loaded yet, so the images and annotations are still read on
            // first use.
            m->m_loaded = 0;
        }
    }
    // A snapshot, because loading images or annotations adopts records into m_byId, which must not
    // change while it is being iterated.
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
    // The result follows hash order, so callers that need an order must sort it.
    for (Record *r : m_byId) {
        if (r->kind() == kind)
            out.append(r);
    }
    return out;
}

// Keeps a plain pointer, so the catalog must stay alive until it is replaced here or the store is
// gone. Null falls back to the built-in models. Listeners are told at once as well as on later
// changes.
void RecordStore::setLanguageModels(const LanguageModelCatalog *catalog)
{
    if (m_languageModels)
        disconnect(m_languageModels, nullptr, this, nullptr);
    m_languageModels = catalog;
    auto tell = [this] {
        for (Agent *agent : std::as_const(m_agents))
            emit agent->modelChanged();
        emit languageModelsChanged();
    };
    if (catalog)
        connect(catalog, &LanguageModelCatalog::changed, this, tell);
    tell();
}

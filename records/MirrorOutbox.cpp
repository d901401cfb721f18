/*
 * Keeps two tables per record id: mirror_outbox, the changes still to go up, and mirror_known, the
 * fingerprint and deletion flag of the cloud's copy as last known. Triggers set by start() fill
 * the outbox, so a write to a record table is queued in the same transaction, whichever code makes
 * it. That includes records MirrorMerge writes from the cloud, whose entries changedHere()
 * recognises by fingerprint and settles.
 */
#include "records/MirrorOutbox.h"

#include "core/SqliteDatabase.h"
#include "records/AImageCodec.h"
#include "records/AgentCodec.h"
#include "records/AiChatCodec.h"
#include "records/AnnotationCodec.h"
#include "records/MessageCodec.h"

namespace {

// Each record table and the collection its rows go to.
struct MirroredTable {
    const char *table;
    const char *collection;
};
// The number of rows here decides whether start() finds its work done: 5 tables times 3 kinds is
// 15 triggers. With a table added, an existing store falls short of the count and is set up again.
constexpr MirroredTable kMirroredTables[] = {
    {AgentCodec::table, AgentCodec::collection},
    {AiChatCodec::table, AiChatCodec::collection},
    {MessageCodec::table, MessageCodec::collection},
    {AImageCodec::table, AImageCodec::collection},
    {AnnotationCodec::table, AnnotationCodec::collection},
};
const char *const kTriggerKinds[] = {"insert", "update", "delete"};

// Gives names such as "message_mirror_insert". outboxTriggers() finds the triggers by the
// "_mirror_" in the middle, so the two must change together.
QByteArray triggerName(const MirroredTable &t, const char *kind)
{
    return QByteArray(t.table) + "_mirror_" + kind;
}

// How many of the outbox's triggers the store has.
std::optional<qint64> outboxTriggers(SqliteDatabase *db)
{
    // A bare underscore in LIKE matches any character, hence the escapes.
    auto q = db->prepare(
        "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name LIKE '%\\_mirror\\_%' "
        "ESCAPE '\\'");
    if (!q || !q->step())
        return std::nullopt;
    return q->int64(0);
}

} // namespace

bool MirrorOutbox::start(SqliteDatabase *db, QString *error)
{
    const std::optional<qint64> triggers = outboxTriggers(db);
    if (!triggers) {
        *error = db->lastError();
        return false;
    }
    // A complete set means the rows were seeded before; seeding again would queue records that
    // have already gone up.
    if (*triggers == qint64(std::size(kMirroredTables) * std::size(kTriggerKinds)))
        return true;
    // Triggers and seed go in together or not at all. If triggers stayed without the seed, the
    // next start would count them as complete and the older rows would never be queued.
    if (!db->exec("BEGIN IMMEDIATE", error))
        return false;
    for (const MirroredTable &t : kMirroredTables) {
        const QByteArray table(t.table);
        // The entry is made anew (a new rowid) on every change, so that the mirror can tell a
        // change made while the last one was on its way. Delete-then-insert, because a
        // trigger's own conflict clause gives way to that of the statement that fired it.
        auto body = [&](const char *row, const char *deleted) {
            // The row argument is SQL text, not a value: for messages the insert trigger stores
            // new.id, 'messages' and 0. A delete trigger has no new row, so it passes old.id and
            // 1.
            return QByteArray(" BEGIN DELETE FROM mirror_outbox WHERE id=") + row +
                   "; INSERT INTO mirror_outbox(id, kind, deleted) VALUES(" + row + ", '" +
                   t.collection + "', " + deleted + "); END;";
        };
        const QByteArray sql = "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "insert") +
                               " AFTER INSERT ON " + table + body("new.id", "0") +
                               "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "update") +
                               " AFTER UPDATE ON " + table + body("new.id", "0") +
                               "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "delete") +
                               " AFTER DELETE ON " + table + body("old.id", "1");
        // What was stored before goes up like a new record, once.
        const QByteArray seed =
            "INSERT OR IGNORE INTO mirror_outbox(id, kind, deleted) SELECT id, '" +
            QByteArray(t.collection) + "', 0 FROM " + table;
        if (!db->exec(sql.constData(), error) || !db->exec(seed.constData(), error)) {
            // Called without the error argument, so *error keeps the message of the statement that
            // failed.
            db->exec("ROLLBACK");
            return false;
        }
    }
    if (!db->exec("COMMIT", error)) {
        // A failed COMMIT can leave the transaction open, which would make a later BEGIN fail.
        db->exec("ROLLBACK");
        return false;
    }
    return true;
}

bool MirrorOutbox::dropUnclaimed(SqliteDatabase *db, QString *error)
{
    const std::optional<qint64> triggers = outboxTriggers(db);
    auto claimed = db->prepare("SELECT count(*) FROM meta WHERE key=?");
    if (!triggers || !claimed || !claimed->bind(1, QString::fromLatin1(accountKey)).step()) {
        *error = db->lastError();
        return false;
    }
    // Goes on only when triggers exist and meta has no row under accountKey. Once they are dropped
    // the count is 0, so a later start() creates them again and seeds all rows.
    if (*triggers == 0 || claimed->int64(0) > 0)
        return true;
    for (const MirroredTable &t : kMirroredTables) {
        for (const char *kind : kTriggerKinds) {
            if (!db->exec(("DROP TRIGGER IF EXISTS " + triggerName(t, kind)).constData(), error))
                return false;
        }
    }
    return db->exec("DELETE FROM mirror_outbox", error);
}

std::optional<QList<MirrorOutbox::Entry>> MirrorOutbox::entries(QString *error) const
{
    // No order is asked for, so a caller that needs parents first has to sort by
    // MirrorDocuments::rank().
    auto rows = m_db->prepare("SELECT id, kind, deleted, rowid FROM mirror_outbox");
    if (!rows) {
        *error = m_db->lastError();
        return std::nullopt;
    }
    QList<Entry> all;
    while (rows->step())
        all.append({rows->text(0), rows->text(1), rows->int64(2) != 0, rows->int64(3)});
    return all;
}

std::optional<MirrorOutbox::Entry> MirrorOutbox::entry(const QString &id) const
{
    auto q = m_db->prepare("SELECT kind, deleted, rowid FROM mirror_outbox WHERE id=?");
    if (!q || !q->bind(1, id).step())
        return std::nullopt;
    return Entry{id, q->text(0), q->int64(1) != 0, q->int64(2)};
}

int MirrorOutbox::count() const
{
    auto q = m_db->prepare("SELECT count(*) FROM mirror_outbox");
    return q && q->step() ? int(q->int64(0)) : 0;
}

// Removes the entry only if it is still the one the caller read. When a change has since replaced
// rowid 7 with 8, settle(id, 7) matches nothing and the newer change stays queued.
void MirrorOutbox::settle(const QString &id, qint64 rowid)
{
    auto q = m_db->prepare("DELETE FROM mirror_outbox WHERE id=? AND rowid=?");
    if (q)
        q->bind(1, id).bind(2, rowid).exec();
}

// Unlike settle(), takes the entry whatever its rowid, so a change made here meanwhile is given up
// too.
void MirrorOutbox::drop(const QString &id)
{
    auto q = m_db->prepare("DELETE FROM mirror_outbox WHERE id=?");
    if (q)
        q->bind(1, id).exec();
}

// Used when a live copy comes down for a record known as deleted: the tombstone is sent again to
// replace it.
void MirrorOutbox::queueDeletion(const QString &id, const QString &collection)
{
    auto q =
        m_db->prepare("INSERT OR REPLACE INTO mirror_outbox(id, kind, deleted) VALUES(?, ?, 1)");
    if (q)
        q->bind(1, id).bind(2, collection).exec();
}

QString MirrorOutbox::known(const QString &id, bool *deleted) const
{
    auto q = m_db->prepare("SELECT fingerprint, deleted FROM mirror_known WHERE id=?");
    // Leaves *deleted untouched when nothing is known, so callers set it to false first. The empty
    // text equals no fingerprint, since those are 40 hex digits.
    if (!q || !q->bind(1, id).step())
        return {};
    if (deleted)
        *deleted = q->int64(1) != 0;
    return q->text(0);
}

void MirrorOutbox::remember(const QString &id, const QString &fingerprint, bool deleted)
{
    auto q = m_db->prepare(
        "INSERT OR REPLACE INTO mirror_known(id, fingerprint, deleted) VALUES(?, ?, ?)");
    if (q)
        q->bind(1, id).bind(2, fingerprint).bind(3, qint64(deleted ? 1 : 0)).exec();
}

// MirrorMerge asks this about a missing parent: true means it is gone for good, false that it may
// still come.
bool MirrorOutbox::deletedHere(const QString &id) const
{
    bool deleted = false;
    known(id, &deleted);
    if (deleted)
        return true;
    // Deleted here, and the deletion not sent yet.
    const std::optional<Entry> e = entry(id);
    return e && e->deleted;
}

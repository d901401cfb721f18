#include "records/StoreFile.h"

#include "core/AppInfo.h"
#include "core/SqliteDatabase.h"
#include "records/AnswerJournal.h"
#include "records/DefaultAgent.h"
#include "records/MirrorOutbox.h"
#include "records/RecordStore.h"
#include "records/StoreHeader.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QVersionNumber>

namespace {
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS agent(id TEXT PRIMARY KEY, name TEXT NOT NULL, modelId TEXT NOT NULL,
  temperature REAL NOT NULL, systemPromt TEXT NOT NULL, isDefault INTEGER NOT NULL,
  isDefaultInt INTEGER NOT NULL, createdAt INTEGER NOT NULL,
  maxTokens INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS chat(id TEXT PRIMARY KEY, title TEXT NOT NULL,
  createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL, agentId TEXT);
CREATE TABLE IF NOT EXISTS message(id TEXT PRIMARY KEY, chatId TEXT, role TEXT NOT NULL,
  content TEXT NOT NULL, createdAt INTEGER NOT NULL, promptTokens INTEGER NOT NULL,
  completionTokens INTEGER NOT NULL, tools TEXT NOT NULL, usedWebSearch INTEGER NOT NULL,
  ending INTEGER NOT NULL DEFAULT 0, endingDetail TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS message_chat ON message(chatId);
CREATE TABLE IF NOT EXISTS image(id TEXT PRIMARY KEY, messageId TEXT, createdAt INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS image_message ON image(messageId);
CREATE TABLE IF NOT EXISTS annotation(id TEXT PRIMARY KEY, messageId TEXT,
  createdAt INTEGER NOT NULL, type TEXT, url TEXT, title TEXT);
CREATE INDEX IF NOT EXISTS annotation_message ON annotation(messageId);
)sql";

// The cloud mirror's bookkeeping (1.2.0): the outbox of records changed on disk and not yet
// mirrored, what the cloud is known to hold per record, image parts received before their
// image was whole, and documents received before what they refer to. Empty tables cost a
// local-only store nothing: the triggers that fill the outbox are made only once this data
// folder starts mirroring (MirrorOutbox::start).
const char *const kMirrorSchema = R"sql(
CREATE TABLE IF NOT EXISTS mirror_outbox(id TEXT PRIMARY KEY, kind TEXT NOT NULL,
  deleted INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mirror_known(id TEXT PRIMARY KEY, fingerprint TEXT NOT NULL,
  deleted INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mirror_parts(imageId TEXT NOT NULL, sum TEXT NOT NULL,
  part INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(imageId, sum, part));
CREATE TABLE IF NOT EXISTS mirror_waiting(id TEXT PRIMARY KEY, kind TEXT NOT NULL,
  fields BLOB NOT NULL);
)sql";

// There is one default assistant, under the id every machine gives it, so that machines
// signed in as one user share it. A default made under an id of its own (before that id was
// fixed, or merged in from elsewhere) hands its place and its chats to it. Reads only, unless
// there is such a default.
bool settleDefaultAgent(SqliteDatabase *db, QString *error)
{
    const QString fixed = defaultAgentId().toString(QUuid::WithoutBraces);
    QStringList others;
    {
        auto q =
            db->prepare("SELECT id FROM agent WHERE isDefault<>0 AND id<>? ORDER BY createdAt");
        if (!q) {
            *error = db->lastError();
            return false;
        }
        q->bind(1, fixed);
        while (q->step())
            others.append(q->text(0));
    }
    if (others.isEmpty())
        return true;
    auto copy = db->prepare(
        "INSERT INTO agent(id, name, modelId, temperature, systemPromt, isDefault, isDefaultInt, "
        "createdAt) SELECT ?1, name, modelId, temperature, systemPromt, 1, 1, createdAt FROM agent "
        "WHERE id=?2 ON CONFLICT(id) DO UPDATE SET isDefault=1, isDefaultInt=1");
    if (!copy || !copy->bind(1, fixed).bind(2, others.first()).exec()) {
        *error = db->lastError();
        return false;
    }
    for (const QString &other : std::as_const(others)) {
        auto chats = db->prepare("UPDATE chat SET agentId=?1 WHERE agentId=?2");
        auto gone = db->prepare("DELETE FROM agent WHERE id=?");
        if (!chats || !gone || !chats->bind(1, fixed).bind(2, other).exec() ||
            !gone->bind(1, other).exec()) {
            *error = db->lastError();
            return false;
        }
    }
    return true;
}

// Columns added since the first schema, each with a default that reads as before: a store of
// an older schema gains them when it is opened.
struct AddedColumn {
    const char *table;
    const char *name;
    const char *definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"message", "ending", "INTEGER NOT NULL DEFAULT 0"},     // 1.1.0
    {"message", "endingDetail", "TEXT NOT NULL DEFAULT ''"}, // 1.1.0
    {"agent", "maxTokens", "INTEGER NOT NULL DEFAULT 0"},    // 1.3.0
};

bool addMissingColumns(SqliteDatabase *db, QString *error)
{
    for (const AddedColumn &column : kAddedColumns) {
        const QByteArray check = QByteArray("SELECT count(*) FROM pragma_table_info('") +
                                 column.table + "') WHERE name='" + column.name + '\'';
        auto q = db->prepare(check.constData());
        if (!q || !q->step()) {
            *error = db->lastError();
            return false;
        }
        if (q->int64(0) > 0)
            continue;
        const QByteArray sql = QByteArray("ALTER TABLE ") + column.table + " ADD COLUMN " +
                               column.name + ' ' + column.definition;
        if (!db->exec(sql.constData(), error))
            return false;
    }
    return true;
}

// Checks the file's SQLite header without opening it as a database, so that a file that is
// not a store, or a store cut short, is refused before anything could be written to it.
QString headerProblem(const QString &path, bool *unreadable)
{
    QFile file(path);
    if (!file.exists() || file.size() == 0)
        return {}; // a new store
    if (!file.open(QIODevice::ReadOnly)) {
        *unreadable = true;
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    }
    const QByteArray header = file.read(StoreHeader::size);
    if (header.size() < StoreHeader::size ||
        !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("%1 is not a Tavix store (not an SQLite database); it was left as "
                              "it is")
            .arg(path);
    using namespace StoreHeader;
    // The page count in the header holds only when it was written with the current change.
    const bool countValid = field(header, countValidFor) == field(header, changeCounter);
    const qint64 expected = qint64(field(header, pageCount)) * pageSize(header);
    if (countValid && expected > file.size())
        return QStringLiteral("%1 is truncated or damaged (%2 of its %3 bytes are there); it "
                              "was left as it is")
            .arg(path)
            .arg(file.size())
            .arg(expected);
    return {};
}

// What SQLite's check of every page finds wrong, in its own words (the first few findings);
// empty when the file is whole. `error` is set when the check itself could not run.
QString damageFound(SqliteDatabase *db, QString *error)
{
    auto q = db->prepare("PRAGMA quick_check(3)");
    if (!q) {
        *error = db->lastError();
        return {};
    }
    QStringList findings;
    while (q->step())
        findings.append(q->text(0));
    if (!q->error().isEmpty()) {
        *error = q->error();
        return {};
    }
    if (findings == QStringList{QStringLiteral("ok")})
        return {};
    return findings.join(QLatin1String("; "));
}

} // namespace

StoreFile::~StoreFile()
{
    m_store.reset(); // saves before the connection closes
    m_db.reset();
}

std::unique_ptr<StoreFile> StoreFile::open(const QString &folder, QString *error, Failure *failure)
{
    Failure kind = Failure::Unavailable;
    auto fail = [error, failure, &kind](const QString &why) {
        if (error)
            *error = why;
        if (failure)
            *failure = kind;
        return nullptr;
    };
    if (failure)
        *failure = Failure::None;
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the data folder %1").arg(folder));

    std::unique_ptr<StoreFile> file(new StoreFile);
    file->m_path = QDir(folder).filePath(QLatin1String(fileName));
    bool unreadable = false;
    if (const QString problem = headerProblem(file->m_path, &unreadable); !problem.isEmpty()) {
        kind = unreadable ? Failure::Unavailable : Failure::Damaged;
        return fail(problem);
    }
    QString err;
    file->m_db = SqliteDatabase::open(file->m_path, &err);
    if (!file->m_db)
        return fail(err);
    SqliteDatabase *db = file->m_db.get();
    // Past this point a failure is the file's own when SQLite says it is damaged.
    auto failHere = [&](const QString &why) {
        kind = db->lastErrorIsDamage() ? Failure::Damaged : Failure::Unavailable;
        return fail(why);
    };

    // Read the stored version before anything is written to the file.
    bool hasMeta = false;
    qint64 tables = 0;
    QString storedSchema;
    {
        auto q = db->prepare("SELECT count(*), count(CASE WHEN name='meta' THEN 1 END) "
                             "FROM sqlite_master WHERE type='table'");
        if (!q || !q->step())
            return failHere(QStringLiteral("%1 is not a readable store: %2. It was left as it is.")
                                .arg(file->m_path, db->lastError()));
        tables = q->int64(0);
        hasMeta = q->int64(1) > 0;
    }
    // Another program's database is never taken over.
    kind = Failure::Foreign;
    if (tables > 0 && !hasMeta)
        return fail(
            QStringLiteral("%1 is not a Tavix store; it was left as it is").arg(file->m_path));
    if (hasMeta) {
        auto q = db->prepare("SELECT value FROM meta WHERE key='schemaVersion'");
        if (!q || !q->step()) {
            kind = db->lastErrorIsDamage() || !q ? Failure::Damaged : Failure::Foreign;
            return fail(QStringLiteral("%1 is not a Tavix store (it has no schema version); it "
                                       "was left as it is")
                            .arg(file->m_path));
        }
        {
            storedSchema = q->text(0);
            const QVersionNumber storedVersion = QVersionNumber::fromString(storedSchema);
            if (storedVersion.isNull() ||
                storedVersion > QVersionNumber::fromString(QLatin1String(schemaVersion))) {
                kind = Failure::Newer;
                // The version of Tavix that brought the store to its schema is the one to
                // install (stores made before it was noted do not say).
                QString maker;
                if (auto by = db->prepare("SELECT value FROM meta WHERE key='schemaWrittenBy'");
                    by && by->step())
                    maker = by->text(0);
                if (!maker.isEmpty())
                    return fail(QStringLiteral("the store %1 was made by Tavix %2 (store version "
                                               "%3), and this is Tavix %4: install Tavix %2 or "
                                               "later to open it. The store was left as it is.")
                                    .arg(file->m_path, maker, storedSchema,
                                         QLatin1String(AppInfo::version)));
                return fail(QStringLiteral("the store %1 has store version %2, newer than this "
                                           "version of Tavix supports (%3): it needs a newer "
                                           "Tavix. The store was left as it is.")
                                .arg(file->m_path, storedSchema, QLatin1String(schemaVersion)));
            }
        }
    }

    // Every page is read once before anything is written: a page that cannot be read would
    // otherwise surface only when the chat on it is opened, or be written over. (About 35 ms
    // for a store of 50,000 messages.)
    if (const QString damage = damageFound(db, &err); !damage.isEmpty() || !err.isEmpty()) {
        kind =
            damage.isEmpty() && !db->lastErrorIsDamage() ? Failure::Unavailable : Failure::Damaged;
        return fail(QStringLiteral("%1 is damaged: part of it cannot be read (%2). It was left "
                                   "as it is.")
                        .arg(file->m_path, damage.isEmpty() ? err : damage));
    }

    if (!db->exec("PRAGMA journal_mode=WAL", &err) || !db->exec("PRAGMA synchronous=NORMAL", &err))
        return failHere(QStringLiteral("cannot prepare the store %1: %2").arg(file->m_path, err));
    // The tables and the version that marks the file as a store are written together; a store
    // of an older schema is brought up to this one in the same step, and marked so that an
    // older version of Tavix refuses it instead of writing rows it does not know.
    if (!db->exec("BEGIN IMMEDIATE", &err) || !db->exec(kSchema, &err) ||
        !addMissingColumns(db, &err) || !db->exec(kMirrorSchema, &err) ||
        !MirrorOutbox::dropUnclaimed(db, &err) || !settleDefaultAgent(db, &err))
        return failHere(QStringLiteral("cannot prepare the store %1: %2").arg(file->m_path, err));
    auto version = db->prepare("INSERT INTO meta(key, value) VALUES('schemaVersion', ?1) "
                               "ON CONFLICT(key) DO UPDATE SET value=?1 WHERE value<>?1");
    if (!version || !version->bind(1, QString::fromLatin1(schemaVersion)).exec())
        return failHere(
            QStringLiteral("cannot prepare the store %1: %2").arg(file->m_path, db->lastError()));
    // Which Tavix a store needs, for an older one that will refuse it.
    if (storedSchema != QLatin1String(schemaVersion)) {
        auto by = db->prepare("INSERT INTO meta(key, value) VALUES('schemaWrittenBy', ?1) "
                              "ON CONFLICT(key) DO UPDATE SET value=?1");
        if (!by || !by->bind(1, QString::fromLatin1(AppInfo::version)).exec())
            return failHere(QStringLiteral("cannot prepare the store %1: %2")
                                .arg(file->m_path, db->lastError()));
    }
    if (!db->exec("COMMIT", &err))
        return failHere(QStringLiteral("cannot prepare the store %1: %2")
                            .arg(file->m_path, err.isEmpty() ? db->lastError() : err));

    file->m_journal =
        std::make_unique<AnswerJournal>(QDir(folder).filePath(QLatin1String(journalFolderName)));
    file->m_store = std::make_unique<RecordStore>(db);
    file->m_store->setJournal(file->m_journal.get());
    if (!file->m_store->loadIndex(&err))
        return failHere(QStringLiteral("cannot read the store %1: %2").arg(file->m_path, err));
    return file;
}

QString StoreFile::dataFolder(const QStringList &arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--data-dir") && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (arg.startsWith(QLatin1String("--data-dir=")))
            return arg.mid(int(qstrlen("--data-dir=")));
    }
    const QString env = qEnvironmentVariable("TAVIX_DATA_DIR");
    if (!env.isEmpty())
        return env;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("tavix"));
}

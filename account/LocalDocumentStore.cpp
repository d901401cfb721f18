/*
 * Keeps each document as one row in documents and one row in fields per named value, with a kind
 * that tells read how to turn the value back into a QVariant. Opening creates the tables, and
 * seedOnce then fills a new file and marks it in meta. writeFields, clearFields, createDocument
 * and decrement begin no transaction themselves, so a caller that needs several steps to succeed
 * or fail together wraps them in transact. Watching is separate from all this: a timer compares
 * SQLite's data version and emits one signal when it has moved.
 */
#include "account/LocalDocumentStore.h"

#include "account/FirestoreValue.h"
#include "core/SqliteDatabase.h"

#include <QDir>
#include <QJsonDocument>

namespace {

// Drops the last path segment: "users/a/usage/m1" gives "users/a/usage". The result is stored
// beside the path, so list can find direct children with a plain equality test.
QString collectionOf(const QString &documentPath)
{
    return documentPath.section(QLatin1Char('/'), 0, -2);
}

} // namespace

LocalDocumentStore::LocalDocumentStore(const QString &dataFolder, const QString &fileName,
                                       QObject *parent)
    : QObject(parent)
{
    m_open = open(dataFolder, fileName);
    // The interval is only set here; the timer stays idle until watch starts it.
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &LocalDocumentStore::poll);
}

// Defined here because the header only forward-declares SqliteDatabase, and unique_ptr needs the
// complete type to delete it.
LocalDocumentStore::~LocalDocumentStore() = default;

// An empty `why` falls back to the connection's last error, which covers a failed prepare, where
// there is no statement to ask.
CloudError LocalDocumentStore::sqlError(const QString &why) const
{
    return CloudError{QStringLiteral("Local store error: ") +
                          (why.isEmpty() ? lastDatabaseError() : why),
                      QStringLiteral("INTERNAL")};
}

bool LocalDocumentStore::open(const QString &dataFolder, const QString &fileName)
{
    // mkpath also succeeds when the folder already exists, so only a real failure ends here.
    if (!QDir().mkpath(dataFolder)) {
        m_error = QStringLiteral("Cannot create the data folder ") + dataFolder;
        return false;
    }
    m_db = SqliteDatabase::open(QDir(dataFolder).filePath(fileName), &m_error);
    if (!m_db)
        return false;
    // Other clients of the file may hold the write lock for a moment.
    m_db->setBusyTimeout(10000);
    const char *statements[] = {
        "PRAGMA journal_mode=WAL",
        // With WAL this keeps the store consistent and spares a disk flush per write, which
        // would otherwise hold the main thread for milliseconds on every booking.
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, collection TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS documents_collection ON documents(collection, path)",
        // kind: number (value INTEGER or REAL), string, bool, null, json (Firestore-encoded
        // map or array). The value column has no type so numbers keep theirs.
        "CREATE TABLE IF NOT EXISTS fields (path TEXT NOT NULL, name TEXT NOT NULL, "
        "kind TEXT NOT NULL, value, PRIMARY KEY (path, name))",
    };
    // The order matters: the journal mode is set before the tables, and documents must exist
    // before its index. Each statement may run again on an existing file, so every open goes
    // through the whole list.
    for (const char *s : statements) {
        if (!m_db->exec(s, &m_error))
            return false;
    }
    return true;
}

QString LocalDocumentStore::lastDatabaseError() const
{
    return m_db ? m_db->lastError() : m_error;
}

// The marker is written in the same transaction as the seed, so a file holds both or neither, and
// a failed seed is tried again at the next open. `seed` must not call transact, since SQLite does
// not nest BEGIN.
bool LocalDocumentStore::seedOnce(const std::function<bool()> &seed)
{
    QString seeded;
    if (meta(QStringLiteral("seeded"), &seeded))
        return true;
    if (!m_db)
        return false;
    m_db->exec("BEGIN");
    if (meta(QStringLiteral("seeded"), &seeded)) { // another client won the race
        m_db->exec("ROLLBACK");
        return true;
    }
    if (!seed() || !setMeta(QStringLiteral("seeded"), QStringLiteral("1"))) {
        // Copied before the ROLLBACK, which is another statement on the same connection and may
        // replace the last error.
        m_error = m_db->lastError();
        m_db->exec("ROLLBACK");
        m_open = false;
        return false;
    }
    m_open = m_db->exec("COMMIT");
    return m_open;
}

// False means a missing key as well as a failed query, and `value` is then left untouched.
bool LocalDocumentStore::meta(const QString &key, QString *value) const
{
    auto q = m_db ? m_db->prepare("SELECT value FROM meta WHERE key = ?") : nullptr;
    if (!q || !q->bind(1, key).step())
        return false;
    *value = q->text(0);
    return true;
}

bool LocalDocumentStore::setMeta(const QString &key, const QString &value)
{
    auto q =
        m_db ? m_db->prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)") : nullptr;
    return q && q->bind(1, key).bind(2, value).exec();
}

std::optional<CloudError> LocalDocumentStore::read(const QString &path, DocumentSnapshot *out) const
{
    // The snapshot is reset first, so a missing document comes back as exists false with no fields
    // and no error.
    out->path = path;
    out->exists = false;
    out->fields.clear();
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    auto exists = m_db->prepare("SELECT 1 FROM documents WHERE path = ?");
    if (!exists)
        return sqlError();
    // step returns false both for no row and for a failure; only the statement's error text tells
    // them apart.
    if (!exists->bind(1, path).step())
        return exists->error().isEmpty() ? std::nullopt : std::optional(sqlError(exists->error()));
    out->exists = true;
    auto q = m_db->prepare("SELECT name, kind, value FROM fields WHERE path = ?");
    if (!q)
        return sqlError();
    q->bind(1, path);
    while (q->step()) {
        const QString name = q->text(0);
        const QString kind = q->text(1);
        const QVariant value = q->value(2);
        if (kind == QLatin1String("number")) {
            // Whole numbers come back from SQLite as LongLong and all others as double, so a
            // stored 5 stays 5 and a stored 5.0 stays a double.
            if (value.typeId() == QMetaType::LongLong)
                out->fields.insert(name, value.toLongLong());
            else
                out->fields.insert(name, value.toDouble());
        } else if (kind == QLatin1String("string")) {
            out->fields.insert(name, value.toString());
        } else if (kind == QLatin1String("bool")) {
            out->fields.insert(name, value.toLongLong() != 0);
        } else if (kind == QLatin1String("json")) {
            // Text that is not a JSON object gives an empty object here. A value that decode
            // rejects is left out of the map, and the read goes on.
            const QJsonObject o = QJsonDocument::fromJson(value.toByteArray()).object();
            if (auto v = FirestoreValue::decode(o))
                out->fields.insert(name, *v);
        } else {
            // A null field keeps its name with an invalid QVariant, so callers can tell it from a
            // field that is absent. Any other kind is read the same way.
            out->fields.insert(name, QVariant());
        }
    }
    // The loop also ends when a step fails. The snapshot may then hold only some of the fields, so
    // callers must look at the error first.
    if (!q->error().isEmpty())
        return sqlError(q->error());
    return std::nullopt;
}

std::optional<CloudError> LocalDocumentStore::list(const QString &collectionPath,
                                                   QList<DocumentSnapshot> *out) const
{
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    // Matches the direct parent only: for "users/a/usage" it finds "users/a/usage/m1" but not
    // "users/a/usage/m1/parts/p".
    auto q = m_db->prepare("SELECT path FROM documents WHERE collection = ? ORDER BY path");
    if (!q)
        return sqlError();
    q->bind(1, collectionPath);
    return readSelected(*q, out);
}

std::optional<CloudError> LocalDocumentStore::listUnder(const QString &prefix,
                                                        QList<DocumentSnapshot> *out) const
{
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    // A range rather than LIKE: ids may hold "%" or "_".
    auto q = m_db->prepare("SELECT path FROM documents WHERE path >= ? AND path < ? ORDER BY path");
    if (!q)
        return sqlError();
    // The high last character closes the range: "users/a/" takes in "users/a/x" and "users/a/x/y"
    // but not "users/b". Without the final slash, "users/a" would match "users/ab" too.
    q->bind(1, prefix).bind(2, prefix + QChar(0xFFFF));
    return readSelected(*q, out);
}

std::optional<CloudError> LocalDocumentStore::readSelected(SqliteStatement &query,
                                                           QList<DocumentSnapshot> *out) const
{
    // The paths first: reading a document runs queries of its own on the connection.
    QStringList paths;
    while (query.step())
        paths << query.text(0);
    if (!query.error().isEmpty())
        return sqlError(query.error());
    // Results are appended, so what `out` held before stays, and an error leaves the documents
    // read so far. Outside a transaction, a document removed by another client since the query is
    // appended with exists false.
    for (const QString &p : paths) {
        DocumentSnapshot snap;
        if (auto error = read(p, &snap))
            return error;
        out->append(snap);
    }
    return std::nullopt;
}

// `work` reports failure through its return value, which is passed on unchanged after the
// rollback. It must not call transact again, because the inner COMMIT would end the outer
// transaction early.
std::optional<CloudError>
LocalDocumentStore::transact(const std::function<std::optional<CloudError>()> &work)
{
    if (!m_db)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    m_db->exec("BEGIN");
    std::optional<CloudError> error = work();
    QString why;
    if (error)
        m_db->exec("ROLLBACK");
    else if (!m_db->exec("COMMIT", &why))
        error = sqlError(why);
    return error;
}

// Merges: fields not named in the map keep their values, and an existing document row is left as
// it is. To replace a document entirely, call clearFields first in the same transaction.
std::optional<CloudError> LocalDocumentStore::writeFields(const QString &path,
                                                          const QVariantMap &fields)
{
    if (!m_db)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    auto doc = m_db->prepare("INSERT OR IGNORE INTO documents (path, collection) VALUES (?, ?)");
    if (!doc)
        return sqlError();
    if (!doc->bind(1, path).bind(2, collectionOf(path)).exec())
        return sqlError(doc->error());
    auto q = m_db->prepare(
        "INSERT OR REPLACE INTO fields (path, name, kind, value) VALUES (?, ?, ?, ?)");
    if (!q)
        return sqlError();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QVariant &v = it.value();
        QString kind;
        QVariant stored;
        if (FirestoreValue::isNumber(v)) {
            kind = QStringLiteral("number");
            // Only floating types are stored as REAL; every other number goes through a 64-bit
            // integer. This keeps the difference that read restores: 1000.0 stays a double and 3
            // stays whole.
            stored = (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
                         ? QVariant(v.toDouble())
                         : QVariant(v.toLongLong());
        } else if (v.typeId() == QMetaType::QString) {
            kind = QStringLiteral("string");
            stored = v.toString();
        } else if (v.typeId() == QMetaType::Bool) {
            kind = QStringLiteral("bool");
            // Stored as the integer 1 or 0; read takes anything other than 0 as true.
            stored = qint64(v.toBool() ? 1 : 0);
        } else if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) {
            kind = QStringLiteral("json");
            stored = QJsonDocument(FirestoreValue::encode(v)).toJson(QJsonDocument::Compact);
        } else {
            // Types without a branch above also end here and keep only their name, so a new value
            // type needs a branch here and one in read.
            kind = QStringLiteral("null");
        }
        q->bind(1, path).bind(2, it.key()).bind(3, kind).bindValue(4, stored);
        if (!q->exec())
            return sqlError(q->error());
    }
    return std::nullopt;
}

// The documents row stays, so the document still exists afterwards, with no fields.
std::optional<CloudError> LocalDocumentStore::clearFields(const QString &path)
{
    auto q = m_db ? m_db->prepare("DELETE FROM fields WHERE path = ?") : nullptr;
    if (!q)
        return sqlError();
    if (!q->bind(1, path).exec())
        return sqlError(q->error());
    return std::nullopt;
}

std::optional<CloudError>
LocalDocumentStore::createDocument(const QString &path, const QVariantMap &fields, bool *created)
{
    // The insert takes the file's write lock first, so the check and the write are one step.
    auto q = m_db
                 ? m_db->prepare("INSERT OR IGNORE INTO documents (path, collection) VALUES (?, ?)")
                 : nullptr;
    if (!q)
        return sqlError();
    if (!q->bind(1, path).bind(2, collectionOf(path)).exec())
        return sqlError(q->error());
    *created = m_db->changes() > 0;
    // An existing document is no error: the caller learns of it only through `created` and must
    // check that before doing work that belongs to a new document. Its fields stay as they were.
    if (!*created)
        return std::nullopt;
    // No key ties fields to documents, so rows may remain under this path without a document. They
    // are cleared lest they show up in the new one.
    if (auto error = clearFields(path))
        return error;
    return writeFields(path, fields);
}

std::optional<CloudError> LocalDocumentStore::decrement(const QString &path, const QString &field,
                                                        double amount)
{
    auto q = m_db ? m_db->prepare("UPDATE fields SET value = value - ? "
                                  "WHERE path = ? AND name = ? AND kind = 'number'")
                  : nullptr;
    if (!q)
        return sqlError();
    // No matching row still counts as success. Subtracting a double makes the result REAL: a
    // stored whole 10 less 2.5 becomes 7.5, and read returns a double from then on.
    if (!q->bind(1, amount).bind(2, path).bind(3, field).exec())
        return sqlError(q->error());
    return std::nullopt;
}

void LocalDocumentStore::removeDocument(const QString &path)
{
    if (!m_db)
        return;
    // Fields go first, so a stop between the two deletes leaves an empty document and no stray
    // fields.
    for (const char *sql :
         {"DELETE FROM fields WHERE path = ?", "DELETE FROM documents WHERE path = ?"}) {
        if (auto q = m_db->prepare(sql))
            q->bind(1, path).exec();
    }
}

void LocalDocumentStore::watch()
{
    // The starting version is taken only once. After unwatch the old value stays, so writes made
    // by others during the pause are reported at the first tick after watching resumes.
    if (m_dataVersion < 0)
        m_dataVersion = dataVersion();
    if (!m_pollTimer.isActive())
        m_pollTimer.start();
}

// SQLite changes this number when another connection commits, not for commits on this one, so the
// store's own writes raise no signal. The value means nothing except in comparison with an earlier
// one from the same connection.
qint64 LocalDocumentStore::dataVersion() const
{
    auto q = m_db ? m_db->prepare("PRAGMA data_version") : nullptr;
    if (!q || !q->step())
        return -1;
    return q->int64(0);
}

void LocalDocumentStore::poll()
{
    const qint64 v = dataVersion();
    // Compared for inequality only, so several commits between two ticks give a single signal.
    if (v == m_dataVersion)
        return;
    m_dataVersion = v;
    emit changedByOthers();
}

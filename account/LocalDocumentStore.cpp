#include "account/LocalDocumentStore.h"

#include "account/FirestoreValue.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QString collectionOf(const QString &documentPath)
{
    return documentPath.section(QLatin1Char('/'), 0, -2);
}

CloudError sqlError(const QSqlError &e)
{
    return CloudError{QStringLiteral("Local store error: ") + e.text(), QStringLiteral("INTERNAL")};
}

} // namespace

LocalDocumentStore::LocalDocumentStore(const QString &dataFolder, const QString &fileName,
                                       QObject *parent)
    : QObject(parent)
{
    static quint64 counter = 0;
    m_connection = QStringLiteral("tavix-account-%1").arg(++counter);
    m_open = open(dataFolder, fileName);
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &LocalDocumentStore::poll);
}

LocalDocumentStore::~LocalDocumentStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool LocalDocumentStore::open(const QString &dataFolder, const QString &fileName)
{
    if (!QDir().mkpath(dataFolder)) {
        m_error = QStringLiteral("Cannot create the data folder ") + dataFolder;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(QDir(dataFolder).filePath(fileName));
    // Other clients of the file may hold the write lock for a moment.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        m_error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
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
    for (const char *s : statements) {
        if (!q.exec(QLatin1String(s))) {
            m_error = q.lastError().text();
            return false;
        }
    }
    return true;
}

QString LocalDocumentStore::lastDatabaseError() const
{
    return QSqlDatabase::database(m_connection).lastError().text();
}

bool LocalDocumentStore::seedOnce(const std::function<bool()> &seed)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString seeded;
    if (meta(QStringLiteral("seeded"), &seeded))
        return true;
    db.transaction();
    if (meta(QStringLiteral("seeded"), &seeded)) { // another client won the race
        db.rollback();
        return true;
    }
    if (!seed() || !setMeta(QStringLiteral("seeded"), QStringLiteral("1"))) {
        m_error = db.lastError().text();
        db.rollback();
        m_open = false;
        return false;
    }
    m_open = db.commit();
    return m_open;
}

bool LocalDocumentStore::meta(const QString &key, QString *value) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return false;
    *value = q.value(0).toString();
    return true;
}

bool LocalDocumentStore::setMeta(const QString &key, const QString &value)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(key);
    q.addBindValue(value);
    return q.exec();
}

std::optional<CloudError> LocalDocumentStore::read(const QString &path, DocumentSnapshot *out) const
{
    out->path = path;
    out->exists = false;
    out->fields.clear();
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM documents WHERE path = ?"));
    q.addBindValue(path);
    if (!q.exec())
        return sqlError(q.lastError());
    if (!q.next())
        return std::nullopt;
    out->exists = true;
    q.prepare(QStringLiteral("SELECT name, kind, value FROM fields WHERE path = ?"));
    q.addBindValue(path);
    if (!q.exec())
        return sqlError(q.lastError());
    while (q.next()) {
        const QString name = q.value(0).toString();
        const QString kind = q.value(1).toString();
        const QVariant value = q.value(2);
        if (kind == QLatin1String("number")) {
            if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
                out->fields.insert(name, value.toLongLong());
            else
                out->fields.insert(name, value.toDouble());
        } else if (kind == QLatin1String("string")) {
            out->fields.insert(name, value.toString());
        } else if (kind == QLatin1String("bool")) {
            out->fields.insert(name, value.toLongLong() != 0);
        } else if (kind == QLatin1String("json")) {
            const QJsonObject o = QJsonDocument::fromJson(value.toByteArray()).object();
            if (auto v = FirestoreValue::decode(o))
                out->fields.insert(name, *v);
        } else {
            out->fields.insert(name, QVariant());
        }
    }
    return std::nullopt;
}

std::optional<CloudError> LocalDocumentStore::list(const QString &collectionPath,
                                                   QList<DocumentSnapshot> *out) const
{
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT path FROM documents WHERE collection = ? ORDER BY path"));
    q.addBindValue(collectionPath);
    if (!q.exec())
        return sqlError(q.lastError());
    return readSelected(q, out);
}

std::optional<CloudError> LocalDocumentStore::listUnder(const QString &prefix,
                                                        QList<DocumentSnapshot> *out) const
{
    if (!m_open)
        return CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // A range rather than LIKE: ids may hold "%" or "_".
    q.prepare(
        QStringLiteral("SELECT path FROM documents WHERE path >= ? AND path < ? ORDER BY path"));
    q.addBindValue(prefix);
    q.addBindValue(prefix + QChar(0xFFFF));
    if (!q.exec())
        return sqlError(q.lastError());
    return readSelected(q, out);
}

std::optional<CloudError> LocalDocumentStore::readSelected(QSqlQuery &query,
                                                           QList<DocumentSnapshot> *out) const
{
    // The paths first: reading a document runs queries of its own on the connection.
    QStringList paths;
    while (query.next())
        paths << query.value(0).toString();
    for (const QString &p : paths) {
        DocumentSnapshot snap;
        if (auto error = read(p, &snap))
            return error;
        out->append(snap);
    }
    return std::nullopt;
}

std::optional<CloudError>
LocalDocumentStore::transact(const std::function<std::optional<CloudError>()> &work)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    db.transaction();
    std::optional<CloudError> error = work();
    if (error)
        db.rollback();
    else if (!db.commit())
        error = sqlError(db.lastError());
    return error;
}

std::optional<CloudError> LocalDocumentStore::writeFields(const QString &path,
                                                          const QVariantMap &fields)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO documents (path, collection) VALUES (?, ?)"));
    q.addBindValue(path);
    q.addBindValue(collectionOf(path));
    if (!q.exec())
        return sqlError(q.lastError());
    q.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO fields (path, name, kind, value) VALUES (?, ?, ?, ?)"));
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QVariant &v = it.value();
        QString kind;
        QVariant stored;
        if (FirestoreValue::isNumber(v)) {
            kind = QStringLiteral("number");
            stored = (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
                         ? QVariant(v.toDouble())
                         : QVariant(v.toLongLong());
        } else if (v.typeId() == QMetaType::QString) {
            kind = QStringLiteral("string");
            stored = v.toString();
        } else if (v.typeId() == QMetaType::Bool) {
            kind = QStringLiteral("bool");
            stored = qint64(v.toBool() ? 1 : 0);
        } else if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) {
            kind = QStringLiteral("json");
            stored = QJsonDocument(FirestoreValue::encode(v)).toJson(QJsonDocument::Compact);
        } else {
            kind = QStringLiteral("null");
        }
        q.addBindValue(path);
        q.addBindValue(it.key());
        q.addBindValue(kind);
        q.addBindValue(stored);
        if (!q.exec())
            return sqlError(q.lastError());
    }
    return std::nullopt;
}

std::optional<CloudError> LocalDocumentStore::clearFields(const QString &path)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM fields WHERE path = ?"));
    q.addBindValue(path);
    if (!q.exec())
        return sqlError(q.lastError());
    return std::nullopt;
}

std::optional<CloudError>
LocalDocumentStore::createDocument(const QString &path, const QVariantMap &fields, bool *created)
{
    // The insert takes the file's write lock first, so the check and the write are one step.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO documents (path, collection) VALUES (?, ?)"));
    q.addBindValue(path);
    q.addBindValue(collectionOf(path));
    if (!q.exec())
        return sqlError(q.lastError());
    *created = q.numRowsAffected() > 0;
    if (!*created)
        return std::nullopt;
    if (auto error = clearFields(path))
        return error;
    return writeFields(path, fields);
}

std::optional<CloudError> LocalDocumentStore::decrement(const QString &path, const QString &field,
                                                        double amount)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE fields SET value = value - ? "
                             "WHERE path = ? AND name = ? AND kind = 'number'"));
    q.addBindValue(amount);
    q.addBindValue(path);
    q.addBindValue(field);
    if (!q.exec())
        return sqlError(q.lastError());
    return std::nullopt;
}

void LocalDocumentStore::removeDocument(const QString &path)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM fields WHERE path = ?"));
    q.addBindValue(path);
    q.exec();
    q.prepare(QStringLiteral("DELETE FROM documents WHERE path = ?"));
    q.addBindValue(path);
    q.exec();
}

void LocalDocumentStore::watch()
{
    if (m_dataVersion < 0)
        m_dataVersion = dataVersion();
    if (!m_pollTimer.isActive())
        m_pollTimer.start();
}

qint64 LocalDocumentStore::dataVersion() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

void LocalDocumentStore::poll()
{
    const qint64 v = dataVersion();
    if (v == m_dataVersion)
        return;
    m_dataVersion = v;
    emit changedByOthers();
}

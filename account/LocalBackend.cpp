#include "account/LocalBackend.h"

#include "core/AppInfo.h"
#include "account/FirestoreValue.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr const char *kLocalUid = "local-user";

QString osAccountName()
{
    if (const passwd *pw = getpwuid(getuid())) {
        // The full name is the first comma-separated item of the comment field.
        const QString full = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0);
        if (!full.trimmed().isEmpty())
            return full.trimmed();
        if (pw->pw_name && *pw->pw_name)
            return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

QString collectionOf(const QString &documentPath)
{
    return documentPath.section(QLatin1Char('/'), 0, -2);
}

CloudError sqlError(const QSqlError &e)
{
    return CloudError{QStringLiteral("Local store error: ") + e.text(), QStringLiteral("INTERNAL")};
}

CloudError badPath(const QString &path)
{
    return CloudError{QStringLiteral("Invalid path: ") + path, QStringLiteral("INVALID_ARGUMENT")};
}

bool sameSnapshot(const std::optional<DocumentSnapshot> &a, const DocumentSnapshot &b)
{
    return a && a->exists == b.exists && a->fields == b.fields;
}

} // namespace

LocalBackend::LocalBackend(const QString &dataFolder, QObject *parent) : CloudBackend(parent)
{
    static quint64 counter = 0;
    m_connection = QStringLiteral("tavix-account-%1").arg(++counter);
    m_open = openDatabase(dataFolder) && seed();
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &LocalBackend::poll);
}

LocalBackend::~LocalBackend()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool LocalBackend::openDatabase(const QString &dataFolder)
{
    if (!QDir().mkpath(dataFolder)) {
        m_error = QStringLiteral("Cannot create the data folder ") + dataFolder;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(QDir(dataFolder).filePath(QLatin1String(fileName)));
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

bool LocalBackend::meta(const QString &key, QString *value) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return false;
    *value = q.value(0).toString();
    return true;
}

bool LocalBackend::setMeta(const QString &key, const QString &value)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(key);
    q.addBindValue(value);
    return q.exec();
}

bool LocalBackend::seed()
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
    bool ok = false;
    double balance = qEnvironmentVariable("TAVIX_LOCAL_BALANCE_CENTS").toDouble(&ok);
    if (!ok || !qIsFinite(balance))
        balance = defaultBalanceCents;
    const QString settings = QLatin1String(settingsPath);
    bool good =
        !writeFields(settings, {{QStringLiteral("version"),
                                 QString::fromUtf8(AppInfo::CFBundleShortVersionString)},
                                {QStringLiteral("increasePercentage"), qint64(0)}}) &&
        !writeFields(QStringLiteral("tokenUsage/") + localUid(),
                     {{QStringLiteral("currentBalance"), balance}}) &&
        setMeta(QStringLiteral("signedIn"), QStringLiteral("1")) &&
        setMeta(QStringLiteral("seeded"), QStringLiteral("1"));
    if (!good) {
        m_error = db.lastError().text();
        db.rollback();
        return false;
    }
    return db.commit();
}

QString LocalBackend::writeFixture(const QString &dataFolder, bool signedIn,
                                   std::optional<double> balanceCents)
{
    LocalBackend backend(dataFolder);
    if (!backend.isOpen())
        return backend.errorString();
    QSqlDatabase db = QSqlDatabase::database(backend.m_connection);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM fields WHERE path = ?"));
    const QString balancePath = QStringLiteral("tokenUsage/") + backend.localUid();
    q.addBindValue(balancePath);
    q.exec();
    q.prepare(QStringLiteral("DELETE FROM documents WHERE path = ?"));
    q.addBindValue(balancePath);
    q.exec();
    if (balanceCents) {
        if (auto e = backend.writeFields(balancePath,
                                         {{QStringLiteral("currentBalance"), *balanceCents}}))
            return e->message;
    }
    if (!backend.setMeta(QStringLiteral("signedIn"), signedIn ? QStringLiteral("1")
                                                              : QStringLiteral("0")))
        return db.lastError().text();
    return {};
}

QString LocalBackend::localUid() const { return QLatin1String(kLocalUid); }

void LocalBackend::setPollInterval(int milliseconds) { m_pollTimer.setInterval(milliseconds); }

std::optional<CloudUser> LocalBackend::currentUser() const
{
    QString signedIn;
    if (!m_open || !meta(QStringLiteral("signedIn"), &signedIn) || signedIn != QLatin1String("1"))
        return std::nullopt;
    CloudUser user;
    user.uid = localUid();
    const QString name = osAccountName();
    if (!name.isEmpty())
        user.displayName = name;
    user.providers.append({QStringLiteral("local"), localUid()});
    return user;
}

QString LocalBackend::clientId() const { return QStringLiteral("local"); }

void LocalBackend::signInWithGoogle(const QString &, const QString &, QObject *context,
                                    UserHandler handler)
{
    if (!m_open || !setMeta(QStringLiteral("signedIn"), QStringLiteral("1"))) {
        post(context, [handler, e = m_error] {
            handler(CloudError{QStringLiteral("Local store error: ") + e, {}}, std::nullopt);
        });
        return;
    }
    post(this, [this] { emit authStateChanged(); });
    post(context, [this, handler] { handler(std::nullopt, currentUser()); });
}

void LocalBackend::signOut(QObject *context, ErrorHandler handler)
{
    if (!m_open || !setMeta(QStringLiteral("signedIn"), QStringLiteral("0"))) {
        post(context, [handler] {
            handler(CloudError{QStringLiteral("Local store error: cannot sign out"), {}});
        });
        return;
    }
    post(this, [this] { emit authStateChanged(); });
    post(context, [handler] { handler(std::nullopt); });
}

std::optional<CloudError> LocalBackend::readDocument(const QString &path,
                                                     DocumentSnapshot *out) const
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

std::optional<CloudError> LocalBackend::writeFields(const QString &path, const QVariantMap &fields)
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
        } else if (v.typeId() == QMetaType::QVariantMap ||
                   v.typeId() == QMetaType::QVariantList) {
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

void LocalBackend::getDocument(const QString &path, QObject *context, DocumentHandler handler)
{
    DocumentSnapshot snap;
    std::optional<CloudError> error =
        isValidPath(path, true) ? readDocument(path, &snap) : badPath(path);
    post(context, [handler, error, snap] { handler(error, snap); });
}

void LocalBackend::listDocuments(const QString &collectionPath, QObject *context,
                                 ListHandler handler)
{
    std::optional<CloudError> error;
    QList<DocumentSnapshot> docs;
    if (!isValidPath(collectionPath, false)) {
        error = badPath(collectionPath);
    } else if (!m_open) {
        error = CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    } else {
        QSqlQuery q(QSqlDatabase::database(m_connection));
        q.prepare(QStringLiteral("SELECT path FROM documents WHERE collection = ? ORDER BY path"));
        q.addBindValue(collectionPath);
        QStringList paths;
        if (!q.exec())
            error = sqlError(q.lastError());
        while (!error && q.next())
            paths << q.value(0).toString();
        for (const QString &p : paths) {
            DocumentSnapshot snap;
            if ((error = readDocument(p, &snap)))
                break;
            docs.append(snap);
        }
    }
    if (error)
        docs.clear();
    post(context, [handler, error, docs] { handler(error, docs); });
}

void LocalBackend::writeDocument(const QString &path, QObject *context, ErrorHandler handler,
                                 const std::function<std::optional<CloudError>()> &work)
{
    std::optional<CloudError> error;
    if (!isValidPath(path, true)) {
        error = badPath(path);
    } else if (!m_open) {
        error = CloudError{m_error, QStringLiteral("UNAVAILABLE")};
    } else {
        QSqlDatabase db = QSqlDatabase::database(m_connection);
        db.transaction();
        error = work();
        if (error)
            db.rollback();
        else if (!db.commit())
            error = sqlError(db.lastError());
        scheduleRefresh();
    }
    post(context, [handler, error] { handler(error); });
}

void LocalBackend::setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                               ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler), [&]() -> std::optional<CloudError> {
        QSqlQuery q(QSqlDatabase::database(m_connection));
        q.prepare(QStringLiteral("DELETE FROM fields WHERE path = ?"));
        q.addBindValue(path);
        if (!q.exec())
            return sqlError(q.lastError());
        return writeFields(path, fields);
    });
}

void LocalBackend::updateDocument(const QString &path, const QVariantMap &fields,
                                  QObject *context, ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler), [&]() -> std::optional<CloudError> {
        DocumentSnapshot snap;
        if (auto error = readDocument(path, &snap))
            return error;
        if (!snap.exists)
            return CloudError{QStringLiteral("No document to update: ") + path,
                              QStringLiteral("NOT_FOUND")};
        return writeFields(path, fields);
    });
}

void LocalBackend::decrementField(const QString &path, const QString &field, double amount,
                                  QObject *context, ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler), [&]() -> std::optional<CloudError> {
        // One statement: the store's own lock makes it atomic against every other client,
        // and a missing document or non-number field matches no row.
        QSqlQuery q(QSqlDatabase::database(m_connection));
        q.prepare(QStringLiteral("UPDATE fields SET value = value - ? "
                                 "WHERE path = ? AND name = ? AND kind = 'number'"));
        q.addBindValue(amount);
        q.addBindValue(path);
        q.addBindValue(field);
        if (!q.exec())
            return sqlError(q.lastError());
        return std::nullopt;
    });
}

quint64 LocalBackend::addSnapshotListener(const QString &path, QObject *context,
                                          SnapshotHandler handler)
{
    const quint64 id = m_nextListener++;
    m_listeners.insert(id, Listener{path, context, std::move(handler), std::nullopt});
    if (m_dataVersion < 0)
        m_dataVersion = dataVersion();
    if (!m_pollTimer.isActive())
        m_pollTimer.start();
    post(this, [this, id] {
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            return;
        DocumentSnapshot snap;
        const bool ok = isValidPath(it->path, true) && !readDocument(it->path, &snap);
        it->last = ok ? std::optional<DocumentSnapshot>(snap) : std::nullopt;
        if (it->context)
            it->handler(it->last);
    });
    return id;
}

void LocalBackend::removeSnapshotListener(quint64 id)
{
    m_listeners.remove(id);
    if (m_listeners.isEmpty())
        m_pollTimer.stop();
}

void LocalBackend::scheduleRefresh()
{
    if (m_refreshQueued || m_listeners.isEmpty())
        return;
    m_refreshQueued = true;
    post(this, [this] {
        m_refreshQueued = false;
        refreshListeners(false);
    });
}

void LocalBackend::refreshListeners(bool)
{
    const QList<quint64> ids = m_listeners.keys();
    for (quint64 id : ids) {
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        if (!it->context) {
            m_listeners.erase(it);
            continue;
        }
        if (!it->last)
            continue; // its first delivery is still queued
        DocumentSnapshot snap;
        if (!isValidPath(it->path, true) || readDocument(it->path, &snap))
            continue;
        if (sameSnapshot(it->last, snap))
            continue;
        it->last = snap;
        SnapshotHandler handler = it->handler;
        handler(snap); // may remove listeners; the iterator is not used after this
    }
    if (m_listeners.isEmpty())
        m_pollTimer.stop();
}

qint64 LocalBackend::dataVersion() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

void LocalBackend::poll()
{
    const qint64 v = dataVersion();
    if (v == m_dataVersion)
        return;
    m_dataVersion = v;
    refreshListeners(false);
}

/*
 * Wraps one SQLite connection and the statements prepared on it. Bind calls chain and remember
 * their first failure, so a caller can bind a whole row and look at the outcome once, after step
 * or exec. A caller that reads rows calls step until it returns false and then reset; exec does
 * both itself and leaves the statement ready to be bound again. Errors of a statement stay with
 * it, while those of opening and preparing are read from the connection.
 */
#include "core/SqliteDatabase.h"

#include <QFile>
#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql)
{
    // On failure the reason stays on the connection, where SqliteDatabase::lastError can read it.
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        m_stmt = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; utf8 is gone when this method
    // returns, long before step uses the value.
    check(sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bindBlob(int index, const QByteArray &value)
{
    check(sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()),
                              SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

SqliteStatement &SqliteStatement::bindValue(int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return bindNull(index);
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return bind(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QByteArray:
        return bindBlob(index, value.toByteArray());
    default:
        // A variant with a type but no value becomes NULL, not empty text.
        return value.isNull() ? bindNull(index) : bind(index, value.toString());
    }
}

void SqliteStatement::check(int rc)
{
    // The first failure wins: if parameter 1 is too large and parameter 2 binds well, the error
    // still names the first.
    if (rc == SQLITE_OK || m_failed)
        return;
    m_failed = true;
    m_error = QString::fromUtf8(sqlite3_errstr(rc));
}

// False means either the end of the rows or a failure; only the error text tells them apart.
bool SqliteStatement::step()
{
    if (m_failed)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    }
    return false;
}

bool SqliteStatement::exec()
{
    while (step()) {
    }
    // The outcome is copied first because reset clears both the flag and the text.
    const bool ok = !m_failed;
    const QString error = m_error;
    reset();
    m_error = error; // why it failed, until the next use
    return ok;
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bound values, so without this a parameter left unbound next time
    // would reuse the old one.
    sqlite3_clear_bindings(m_stmt);
    m_failed = false;
    m_error.clear();
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its length: the fetch may convert the value to UTF-8, and the
    // byte count must be that of the converted form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QByteArray SqliteStatement::blob(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return int64(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return blob(column);
    default:
        return QVariant();
    }
}

SqliteDatabase::~SqliteDatabase()
{
    // With statements still open, close_v2 puts off the real closing until the last is finalized,
    // so a statement may outlive this object.
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, QString *error)
{
    std::unique_ptr<SqliteDatabase> db(new SqliteDatabase);
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db->m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails; lastError reads the message from
    // it, and leaving the scope closes it.
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, db->lastError());
        return nullptr;
    }
    sqlite3_busy_timeout(db->m_db, 5000);
    return db;
}

bool SqliteDatabase::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : "unknown SQLite error");
    // SQLite allocated the message, so it is freed even when the caller wanted no text; freeing
    // null does nothing.
    sqlite3_free(message);
    return false;
}

QString SqliteDatabase::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
}

bool SqliteDatabase::lastErrorIsDamage() const
{
    // The low byte is the primary code: an extended code such as 267 (11 + 256) reduces to 11,
    // SQLITE_CORRUPT.
    const int code = m_db ? sqlite3_errcode(m_db) & 0xff : SQLITE_OK;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db, milliseconds);
}

qint64 SqliteDatabase::changes() const
{
    return sqlite3_changes64(m_db);
}

std::unique_ptr<SqliteStatement> SqliteDatabase::prepare(const char *sql) const
{
    auto stmt = std::make_unique<SqliteStatement>(m_db, sql);
    return stmt->isValid() ? std::move(stmt) : nullptr;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement; reset and rebound for each use.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    SqliteStatement &bind(int index, const QString &value);
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bindBlob(int index, const QByteArray &value);
    SqliteStatement &bindNull(int index);
    // A whole number, a real, text, bytes, or NULL for an invalid QVariant; anything else is
    // bound as its text.
    SqliteStatement &bindValue(int index, const QVariant &value);
    // True while a row is available.
    bool step();
    // True when the statement ran to completion without error. A value that could not be
    // bound (too large, say) fails it without running.
    bool exec();
    void reset();
    // Why the last bind or step failed.
    QString error() const { return m_error; }

    int columnCount() const;
    QString text(int column) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    // The column as SQLite holds it: qint64, double, QString, QByteArray, or invalid for NULL.
    QVariant value(int column) const;

private:
    void check(int rc);

    sqlite3_stmt *m_stmt = nullptr;
    bool m_failed = false;
    QString m_error;
};

// A thin owner of one SQLite connection: the one way the application reaches SQLite.
class SqliteDatabase {
public:
    ~SqliteDatabase();
    // Opens or creates the file. Returns null with a message on failure.
    static std::unique_ptr<SqliteDatabase> open(const QString &path, QString *error);

    sqlite3 *handle() const { return m_db; }
    bool exec(const char *sql, QString *error = nullptr);
    QString lastError() const;
    // Whether the last failure came from a damaged file (corrupt pages, not a database at
    // all), as opposed to a lock, a full disk or a missing permission.
    bool lastErrorIsDamage() const;
    // How long a statement waits for another client's lock before it fails.
    void setBusyTimeout(int milliseconds);
    // Rows the last finished INSERT, UPDATE or DELETE changed.
    qint64 changes() const;
    std::unique_ptr<SqliteStatement> prepare(const char *sql) const;

private:
    SqliteDatabase() = default;
    sqlite3 *m_db = nullptr;
};

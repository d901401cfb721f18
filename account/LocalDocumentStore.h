#pragma once

#include "account/CloudBackend.h"

#include <QTimer>

#include <memory>

class SqliteDatabase;
class SqliteStatement;

// The local backend's SQLite file: documents with typed fields (numbers keep whether they are
// whole), a small key-value table, and SQLite's data version, which tells when another client
// of the file (another window's backend, another process) has written.
class LocalDocumentStore : public QObject {
    Q_OBJECT
public:
    // Opens (and on first use creates) <dataFolder>/<fileName>.
    LocalDocumentStore(const QString &dataFolder, const QString &fileName,
                       QObject *parent = nullptr);
    ~LocalDocumentStore() override;

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }
    // The connection's last error, for a failure that gave no other.
    QString lastDatabaseError() const;

    // Runs `seed` in one transaction the first time any client opens the file; a file whose
    // seed fails is not open.
    bool seedOnce(const std::function<bool()> &seed);
    bool meta(const QString &key, QString *value) const;
    bool setMeta(const QString &key, const QString &value);

    std::optional<CloudError> read(const QString &path, DocumentSnapshot *out) const;
    // The collection's documents by path.
    std::optional<CloudError> list(const QString &collectionPath,
                                   QList<DocumentSnapshot> *out) const;
    // Every document whose path starts with the prefix, whatever its depth, by path.
    std::optional<CloudError> listUnder(const QString &prefix, QList<DocumentSnapshot> *out) const;
    // Runs `work` in one transaction, rolled back when it fails.
    std::optional<CloudError> transact(const std::function<std::optional<CloudError>()> &work);
    // Writes the named fields, creating the document when needed.
    std::optional<CloudError> writeFields(const QString &path, const QVariantMap &fields);
    std::optional<CloudError> clearFields(const QString &path);
    // Makes the document with these fields when it does not exist; `created` tells which.
    std::optional<CloudError> createDocument(const QString &path, const QVariantMap &fields,
                                             bool *created);
    // One statement, so the file's own lock makes it atomic against every other client; a
    // missing document or non-number field matches no row.
    std::optional<CloudError> decrement(const QString &path, const QString &field, double amount);
    // Removes the document and its fields; for fixtures, which ignore failures.
    void removeDocument(const QString &path);

    // While watched, changedByOthers is emitted when another client has written.
    void setPollInterval(int milliseconds) { m_pollTimer.setInterval(milliseconds); }
    void watch();
    void unwatch() { m_pollTimer.stop(); }

signals:
    void changedByOthers();

private:
    bool open(const QString &dataFolder, const QString &fileName);
    qint64 dataVersion() const;
    // Reads the documents at the paths a finished query selected, in its order.
    std::optional<CloudError> readSelected(SqliteStatement &query,
                                           QList<DocumentSnapshot> *out) const;
    CloudError sqlError(const QString &why = {}) const;
    void poll();

    std::unique_ptr<SqliteDatabase> m_db;
    bool m_open = false;
    QString m_error;
    QTimer m_pollTimer;
    qint64 m_dataVersion = -1;
};

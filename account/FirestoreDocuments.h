#pragma once

#include "account/CloudBackend.h"
#include "account/FirebaseTransport.h"

#include <QJsonArray>

class FirebaseSession;

// Cloud Firestore's documents over its REST API, read and written as the signed-in user.
// Paths are checked by the caller. FIRESTORE_EMULATOR_HOST points it at the emulator.
class FirestoreDocuments : public QObject {
    Q_OBJECT
public:
    FirestoreDocuments(const QString &projectId, FirebaseSession *session,
                       FirebaseTransport *transport, QObject *parent = nullptr);

    void get(const QString &path, QObject *context, DocumentHandler handler);
    // The first page of the collection's documents.
    void list(const QString &collectionPath, QObject *context, ListHandler handler);
    void set(const QString &path, const QVariantMap &fields, QObject *context,
             ErrorHandler handler);
    void update(const QString &path, const QVariantMap &fields, QObject *context,
                ErrorHandler handler);
    void decrement(const QString &path, const QString &field, double amount, QObject *context,
                   ErrorHandler handler);
    // One commit: the document is created (it must not exist yet) and, when the other
    // document holds a number in the field, that number is lowered; when the created document
    // lies below the other one, the other's "lastRecord" names it (its path below it).
    void createAndDecrement(const QString &path, const QVariantMap &fields,
                            const QString &decrementPath, const QString &field, double amount,
                            QObject *context, CreateHandler handler);

    using QueryHandler =
        std::function<void(const std::optional<CloudError> &, const QList<QJsonObject> &)>;
    // One atomic commit of Firestore write objects (at most 500).
    void commit(const QJsonArray &writes, QObject *context, ErrorHandler handler);
    // Runs a structured query under the parent document path (empty: the root); the handler
    // gets the documents found, as the server sent them.
    void runQuery(const QString &parentPath, const QJsonObject &structuredQuery, QObject *context,
                  QueryHandler handler);
    // The full resource name of a document path, as writes and references name it.
    QString documentName(const QString &path) const;
    QString pathFromName(const QString &name) const;

signals:
    // A write of this app ended, well or not; emitted before its handler runs.
    void written();

private:
    QUrl documentUrl(const QString &path) const;
    QUrl commitUrl() const;
    // Lowers the number in `field` and sets `fields` beside it.
    QJsonObject decrementWrite(const QString &path, const QString &field, double amount,
                               const QVariantMap &fields = {}) const;
    DocumentSnapshot snapshotFrom(const QJsonObject &document) const;
    // Sends with the user's id token, refreshed first when it is about to expire.
    void send(const QByteArray &verb, const QUrl &url, const QJsonObject &body, QObject *context,
              FirebaseTransport::JsonHandler handler);

    QString m_projectId;
    QString m_host;
    FirebaseSession *m_session;
    FirebaseTransport *m_transport;
};

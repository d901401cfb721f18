#pragma once

#include "account/CloudBackend.h"
#include "account/FirebaseOptions.h"
#include "account/FirebaseSession.h"
#include "account/FirebaseTransport.h"
#include "account/FirestoreDocuments.h"
#include "account/SnapshotPoller.h"

// Firebase Authentication (Identity Toolkit) and Cloud Firestore over their REST APIs.
// FIREBASE_AUTH_EMULATOR_HOST and FIRESTORE_EMULATOR_HOST point it at the emulators.
// Live listeners poll, backing off on errors, and re-read at once after this app's writes.
class FirebaseBackend : public CloudBackend {
    Q_OBJECT
public:
    // keepSession: keep the refresh token in the system keychain and restore it at start.
    FirebaseBackend(const FirebaseOptions &options, bool keepSession, QObject *parent = nullptr);
    ~FirebaseBackend() override;

    void setPollInterval(int milliseconds);
    bool restoringSession() const override { return m_session.restoring(); }

    std::optional<CloudUser> currentUser() const override { return m_session.user(); }
    QString clientId() const override { return m_options.clientId; }
    QString clientSecret() const override { return m_options.clientSecret; }
    void signInWithGoogle(const QString &idToken, const QString &accessToken, QObject *context,
                          UserHandler handler) override;
    // Any identity provider's tokens ("google.com", "apple.com", ...).
    void signInWithIdp(const QString &providerId, const QString &idToken,
                       const QString &accessToken, QObject *context, UserHandler handler);
    void signOut(QObject *context, ErrorHandler handler) override;
    void verifySession(QObject *context, ErrorHandler handler) override;

    void getDocument(const QString &path, QObject *context, DocumentHandler handler) override;
    void listDocuments(const QString &collectionPath, QObject *context,
                       ListHandler handler) override;
    void setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                     ErrorHandler handler) override;
    void updateDocument(const QString &path, const QVariantMap &fields, QObject *context,
                        ErrorHandler handler) override;
    void decrementField(const QString &path, const QString &field, double amount, QObject *context,
                        ErrorHandler handler) override;
    void createAndDecrement(const QString &path, const QVariantMap &fields,
                            const QString &decrementPath, const QString &field, double amount,
                            QObject *context, CreateHandler handler) override;
    quint64 addSnapshotListener(const QString &path, QObject *context,
                                SnapshotHandler handler) override;
    void removeSnapshotListener(quint64 id) override;

    // The documents as the signed-in user reads and writes them, for the record mirror.
    FirestoreDocuments *documents() { return &m_documents; }

private:
    // Posts the refusal of a malformed path to the handler; false when the path is good.
    bool refusedPath(const QString &path, bool document, QObject *context,
                     const std::function<void(const CloudError &)> &refuse);

    FirebaseOptions m_options;
    FirebaseTransport m_transport;
    FirebaseSession m_session;
    FirestoreDocuments m_documents;
    SnapshotPoller m_listeners;
};

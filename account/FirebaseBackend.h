#pragma once

#include "account/CloudBackend.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

// What the backend options file holds.
struct FirebaseOptions {
    QString apiKey;
    QString projectId;
    QString clientId;
    QString clientSecret;

    // Keys as in Google's service property list: API_KEY, PROJECT_ID, CLIENT_ID and the
    // desktop client's CLIENT_SECRET. Needs at least the key and the project.
    static std::optional<FirebaseOptions> fromPropertyList(const QVariantMap &plist);
};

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
    bool restoringSession() const override { return m_restoring; }

    std::optional<CloudUser> currentUser() const override { return m_user; }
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
    void decrementField(const QString &path, const QString &field, double amount,
                        QObject *context, ErrorHandler handler) override;
    quint64 addSnapshotListener(const QString &path, QObject *context,
                                SnapshotHandler handler) override;
    void removeSnapshotListener(quint64 id) override;

private:
    using JsonHandler =
        std::function<void(const std::optional<CloudError> &, int status, const QJsonObject &)>;
    struct Listener {
        QString path;
        QPointer<QObject> context;
        SnapshotHandler handler;
        std::optional<DocumentSnapshot> last;
        bool delivered = false;
        bool inFlight = false;
    };

    QUrl identityUrl(const QString &method) const;
    QUrl tokenUrl() const;
    QUrl documentUrl(const QString &path) const;
    QString documentName(const QString &path) const;
    QString pathFromName(const QString &name) const;
    DocumentSnapshot snapshotFrom(const QJsonObject &document) const;

    void sendJson(const QByteArray &verb, const QUrl &url, const QJsonObject &body, bool authorize,
                  QObject *context, JsonHandler handler);
    void sendForm(const QUrl &url, const QByteArray &form, QObject *context, JsonHandler handler);
    void finishReply(QNetworkReply *reply, QPointer<QObject> context, bool hadContext,
                     JsonHandler handler);
    // Runs fn with a fresh id token (refreshing first when it is about to expire).
    void withToken(std::function<void(const std::optional<CloudError> &)> fn);
    void refresh(std::function<void(const std::optional<CloudError> &)> done);
    void lookup(std::function<void(const std::optional<CloudError> &)> done);
    void acceptTokens(const QString &uid, const QString &idToken, const QString &refreshToken,
                      qint64 expiresIn);
    void clearSession();
    void restoreSession();
    void storeRefreshToken();
    QString keychainKey() const;

    void scheduleRefresh();
    void pollListeners();
    void readListener(quint64 id);

    FirebaseOptions m_options;
    bool m_keepSession = false;
    QString m_authHost;
    QString m_firestoreHost;
    QNetworkAccessManager m_network;

    std::optional<CloudUser> m_user;
    QString m_idToken;
    QString m_refreshToken;
    QDateTime m_expiry;
    bool m_refreshing = false;
    bool m_restoring = false;
    QList<std::function<void(const std::optional<CloudError> &)>> m_waitingForToken;

    QHash<quint64, Listener> m_listeners;
    quint64 m_nextListener = 1;
    QTimer m_pollTimer;
    int m_pollInterval = 3000;
    int m_failures = 0;
    bool m_refreshQueued = false;
};

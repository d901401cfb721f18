#pragma once

#include "account/CloudBackend.h"
#include "account/FirebaseOptions.h"

#include <QDateTime>

class FirebaseTransport;

// The signed-in user of Firebase Authentication: sign-in with an identity provider's tokens
// (Identity Toolkit), the id token kept fresh (Secure Token), and the refresh token kept in
// the system keychain between runs. FIREBASE_AUTH_EMULATOR_HOST points it at the emulator.
class FirebaseSession : public QObject {
    Q_OBJECT
public:
    FirebaseSession(const FirebaseOptions &options, bool keepSession, FirebaseTransport *transport,
                    QObject *parent = nullptr);

    const std::optional<CloudUser> &user() const { return m_user; }
    // The current id token, for the Authorization header; empty when signed out.
    QString idToken() const { return m_idToken; }
    bool restoring() const { return m_restoring; }

    // Reads the refresh token kept in the keychain and signs its user in again;
    // authStateChanged and sessionRestored follow in any case.
    void restore();
    void signInWithIdp(const QString &providerId, const QString &idToken,
                       const QString &accessToken, QObject *context, UserHandler handler);
    // Forgets the user and its tokens, in the keychain too.
    void clear();
    // Asks the server whether the signed-in user may still sign in.
    void verify(QObject *context, ErrorHandler handler);
    // Runs fn with a fresh id token (refreshing first when it is about to expire).
    void withToken(ErrorHandler fn);

signals:
    void authStateChanged();
    void sessionRestored();

private:
    QUrl identityUrl(const QString &method) const;
    QUrl tokenUrl() const;
    void refresh(ErrorHandler done);
    void lookup(ErrorHandler done);
    void acceptTokens(const QString &uid, const QString &idToken, const QString &refreshToken,
                      qint64 expiresIn);
    void storeRefreshToken();
    QString keychainKey() const;

    FirebaseOptions m_options;
    bool m_keepSession = false;
    QString m_authHost;
    FirebaseTransport *m_transport;

    std::optional<CloudUser> m_user;
    QString m_idToken;
    QString m_refreshToken;
    QDateTime m_expiry;
    bool m_refreshing = false;
    bool m_restoring = false;
    QList<ErrorHandler> m_waitingForToken;
};

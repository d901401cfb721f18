#pragma once

#include "account/CloudBackend.h"

#include <QObject>
#include <QPointer>

class GoogleSignIn;

// The account state the windows show: who is signed in, the balance and the version the
// backend announces. Published fields change on the main thread only.
class AccountController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY displayNameChanged)
    Q_PROPERTY(AuthenticationState authenticationState READ authenticationState NOTIFY
                   authenticationStateChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY authenticationStateChanged)
    Q_PROPERTY(double currentBalance READ currentBalance NOTIFY currentBalanceChanged)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY currentBalanceChanged)
    // Below zero, what the last answer cost beyond the balance that was left; else "".
    Q_PROPERTY(QString overdrawnText READ overdrawnText NOTIFY currentBalanceChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(bool hasVersion READ hasVersion NOTIFY versionChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY versionChanged)
public:
    enum AuthenticationState { Unauthenticated, Authenticating, Authenticated };
    Q_ENUM(AuthenticationState)

    // Compares announced versions with the running application's.
    explicit AccountController(CloudBackend *backend, QObject *parent = nullptr);
    // appVersion: the version to compare with; none counts as differing from any announced.
    AccountController(CloudBackend *backend, std::optional<QString> appVersion,
                      QObject *parent = nullptr);
    ~AccountController() override;

    QString displayName() const { return m_displayName; }
    QString userName() const;
    AuthenticationState authenticationState() const { return m_state; }
    bool isAuthenticated() const { return m_state == Authenticated; }
    double currentBalance() const { return m_currentBalance; }
    QString balanceText() const;
    QString overdrawnText() const;
    bool isLoading() const { return m_isLoading; }
    QString version() const { return m_version.value_or(QString()); }
    bool hasVersion() const { return m_version.has_value(); }
    bool updateAvailable() const;
    std::optional<CloudUser> user() const { return m_user; }
    bool hasBalanceListener() const { return m_listener != 0; }
    bool hasSettingsListener() const { return m_listenerSettings != 0; }

    // Plain text equality of the announced and the running version.
    static bool isUpdateAvailable(const std::optional<QString> &announced,
                                  const std::optional<QString> &running);
    static QString formatBalance(double cents);

    // The Google flow; tests and the app may hand in their own (endpoints from settings).
    void setGoogleSignIn(GoogleSignIn *signIn);

    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void fetchUserData(const QString &uid);

signals:
    void displayNameChanged();
    void authenticationStateChanged();
    void currentBalanceChanged();
    void isLoadingChanged();
    void versionChanged();
    // fetchUserData has finished, whatever its outcome (for callers that wait on it).
    void userDataFetched();
    // The user is about to be signed out, still signed in while this signal is handled: what
    // must be charged to them is settled now.
    void signingOut();

private:
    void handleAuthState(const std::optional<CloudUser> &user);
    void signInWithCredential(const QString &idToken, const QString &accessToken);
    void startAccountListeners();
    void stopAccountListeners();
    void checkAppleCredential();
    void setLoading(bool value);
    void setState(AuthenticationState value);
    void setDisplayName(const QString &value);
    void setBalance(double value);
    void setVersion(const QString &value);

    QPointer<CloudBackend> m_backend;
    std::optional<QString> m_appVersion;
    GoogleSignIn *m_googleSignIn = nullptr;
    quint64 m_listener = 0;
    quint64 m_listenerSettings = 0;
    QString m_listenerUid; // whose documents the listeners follow; empty when none

    std::optional<CloudUser> m_user;
    QString m_displayName;
    AuthenticationState m_state = Unauthenticated;
    double m_currentBalance = 0;
    bool m_isLoading = true;
    std::optional<QString> m_version;
};

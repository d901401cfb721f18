#pragma once

#include "account/CloudBackend.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

struct GoogleTokens {
    QString idToken;
    QString accessToken;
};

// OAuth 2.0 for installed apps: the system browser, a loopback redirect on 127.0.0.1, PKCE
// (S256) and a checked state; the code is exchanged for Google's tokens.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::optional<CloudError> &, const GoogleTokens &)>;

    // Google's endpoints; settings TAVIX_GOOGLE_AUTH_URL and TAVIX_GOOGLE_TOKEN_URL replace
    // them (a local OAuth server in tests).
    static QUrl defaultAuthorizationEndpoint();
    static QUrl defaultTokenEndpoint();

    explicit GoogleSignIn(QObject *parent = nullptr);
    ~GoogleSignIn() override;

    void setClientId(const QString &id) { m_clientId = id; }
    void setClientSecret(const QString &secret) { m_clientSecret = secret; }
    void setEndpoints(const QUrl &authorization, const QUrl &token);
    // Opens the consent page; the system browser by default.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_opener = std::move(opener); }
    void setTimeout(int milliseconds) { m_timeout.setInterval(milliseconds); }

    // The loopback listener serves the browser's one redirect: anything else on the machine
    // may connect too, so it keeps at most this many connections waiting for their request
    // (a new one drops the oldest), drops one whose request has not come whole in time, and
    // one whose request is larger than a redirect's could be.
    static constexpr int maxConnections = 8;
    static constexpr qint64 maxRequestBytes = 16 * 1024;
    // How long a connection may take to send its request line and headers (10 s).
    void setRequestTimeout(int milliseconds) { m_requestTimeoutMs = milliseconds; }

    // Starts a sign-in; a sign-in still running is failed first. The handler runs once, on
    // the main thread, while the context lives.
    void signIn(QObject *context, Handler handler);
    // URLs opened into the application: the loopback redirect needs none of them.
    bool handleUrl(const QUrl &url);

    static QByteArray codeChallenge(const QByteArray &verifier);

private:
    void onConnection();
    void onRequest(QTcpSocket *socket, const QByteArray &requestLine);
    void drop(QTcpSocket *socket);
    void closeServer();
    void exchange(const QString &code);
    void finish(const std::optional<CloudError> &error, const GoogleTokens &tokens = {});
    static void reply(QTcpSocket *socket, int status, const QByteArray &body);

    QString m_clientId;
    QString m_clientSecret;
    QUrl m_authorization;
    QUrl m_token;
    std::function<bool(const QUrl &)> m_opener;
    QNetworkAccessManager m_network;
    QTcpServer *m_server = nullptr;
    QTimer m_timeout;
    int m_requestTimeoutMs = 10 * 1000;
    // Connections whose request has not come whole yet, oldest first.
    QList<QPointer<QTcpSocket>> m_waiting;
    QByteArray m_verifier;
    QByteArray m_state;
    QString m_redirectUri;
    QPointer<QObject> m_context;
    Handler m_handler;
    bool m_running = false;
};

/*
 * Runs one browser sign-in at a time and reports its outcome to a handler. signIn listens on a
 * loopback port and opens the consent page; onConnection gathers the browser's request, onRequest
 * checks it, and exchange trades the code for tokens. Success, refusal, timeout and replacement
 * end in finish, which clears the shared state guarded by m_running. The verifier, state and
 * redirect address made in signIn must stay unchanged until the answer has been checked and the
 * token request built.
 */
#include "account/GoogleSignIn.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace {
constexpr qint64 kMaxTokenReplyBytes = 256 * 1024;

// The count must be a multiple of 4, because the buffer starts uninitialized and is filled in
// 32-bit words. The verifier's 48 bytes are 12 words and give 64 characters; the state's 24 bytes
// give 32.
QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Where a request's headers end: the index just past the empty line, or -1 while they go on.
qsizetype headersEnd(const QByteArray &request)
{
    // For "GET / HTTP/1.1" followed by the empty line, the match is at 14 and the result is 18.
    // Bare line feeds are accepted as well.
    const qsizetype crlf = request.indexOf("\r\n\r\n");
    if (crlf >= 0)
        return crlf + 4;
    const qsizetype lf = request.indexOf("\n\n");
    return lf >= 0 ? lf + 2 : -1;
}

// A variable that is set but empty counts as unset and gives the fallback.
QUrl endpointSetting(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name);
    return QUrl(value.isEmpty() ? QString::fromLatin1(fallback) : value);
}
} // namespace

QUrl GoogleSignIn::defaultAuthorizationEndpoint()
{
    return endpointSetting("TAVIX_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth");
}

QUrl GoogleSignIn::defaultTokenEndpoint()
{
    return endpointSetting("TAVIX_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token");
}

// The endpoint settings are read once here, so changing the environment later does not affect an
// existing object.
GoogleSignIn::GoogleSignIn(QObject *parent)
    : QObject(parent), m_authorization(defaultAuthorizationEndpoint()),
      m_token(defaultTokenEndpoint()),
      m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    m_timeout.setSingleShot(true);
    // Five minutes, 300000 ms, for the whole flow: the timer keeps running through the token
    // exchange until finish stops it.
    m_timeout.setInterval(5 * 60 * 1000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        finish(CloudError{QStringLiteral("The sign-in timed out."), {}});
    });
}

GoogleSignIn::~GoogleSignIn() = default;

void GoogleSignIn::setEndpoints(const QUrl &authorization, const QUrl &token)
{
    m_authorization = authorization;
    m_token = token;
}

// The 32-byte hash becomes 43 characters without padding. The consent page's address carries just
// this hash; the verifier itself follows in exchange, which ties the code to this sign-in.
QByteArray GoogleSignIn::codeChallenge(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool GoogleSignIn::handleUrl(const QUrl &)
{
    return false;
}

void GoogleSignIn::signIn(QObject *context, Handler handler)
{
    // This must come before the new handler is stored, or the earlier caller would be overwritten
    // without hearing that its sign-in ended.
    if (m_running)
        finish(CloudError{QStringLiteral("The sign-in was replaced by a new one."), {}});
    m_context = context;
    m_handler = std::move(handler);
    m_running = true;
    m_server = new QTcpServer(this);
    // Port 0 lets the system pick a free port, so the redirect address can be built only after
    // listen succeeded.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        finish(CloudError{QStringLiteral("Cannot listen for the sign-in answer: ") +
                              m_server->errorString(),
                          {}});
        return;
    }
    connect(m_server, &QTcpServer::newConnection, this, &GoogleSignIn::onConnection);
    m_verifier = randomUrlSafe(48);
    m_state = randomUrlSafe(24);
    // Kept in a member because the token request must repeat the same redirect address as the
    // consent request.
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());

    QUrl url = m_authorization;
    // Starting from the endpoint's own query keeps parameters that a configured address already
    // has.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("client_id"), m_clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("code_challenge"),
                       QString::fromLatin1(codeChallenge(m_verifier)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(m_state));
    url.setQuery(query);
    // Started before the browser is opened, so that a failing opener's finish also stops it.
    m_timeout.start();
    if (!m_opener(url))
        finish(CloudError{QStringLiteral("Cannot open the web browser."), {}});
}

void GoogleSignIn::onConnection()
{
    // One signal can stand for several connections, so the queue is emptied here.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // The server goes as soon as the code arrived; the browser's page must still get out.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Idle connections must not crowd out the browser: the oldest one waiting goes.
        m_waiting.removeAll(nullptr);
        // With 8 already waiting, the ninth drops the first before it is added, so the list stays
        // at 8.
        if (m_waiting.size() >= maxConnections)
            drop(m_waiting.constFirst());
        m_waiting.append(socket);
        // The timer is a child of the socket and dies with it, so it cannot fire for a deleted
        // socket.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        deadline->start(m_requestTimeoutMs);
        // Shared by every readyRead call of this connection, since a request may arrive in pieces.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, deadline, request] {
            // The buffer can reach 16385 bytes, one past the limit. That extra byte is enough to
            // tell an oversized request from one that just fits.
            request->append(socket->read(maxRequestBytes + 1 - request->size()));
            const qsizetype end = headersEnd(*request);
            if (end < 0 || end > maxRequestBytes) {
                // No end yet and still within the limit means waiting for more bytes or for the
                // deadline.
                if (end > maxRequestBytes || request->size() > maxRequestBytes)
                    drop(socket);
                return;
            }
            // Whole: it is answered now, and only once.
            m_waiting.removeAll(socket);
            delete deadline;
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            // The first line alone is passed on; trimming removes the carriage return that
            // splitting at the line feed leaves behind.
            onRequest(socket, request->left(request->indexOf('\n')).trimmed());
        });
    }
}

// Ends a connection without an answer: abort discards unsent data, so this is not for sockets that
// reply has written to.
void GoogleSignIn::drop(QTcpSocket *socket)
{
    // closeServer passes guarded pointers, which turn null when their socket was deleted
    // meanwhile.
    if (!socket)
        return;
    m_waiting.removeAll(socket);
    socket->abort();
    socket->deleteLater();
}

// May be called repeatedly: exchange calls it once the code is in, and finish calls it again,
// finding nothing left to close.
void GoogleSignIn::closeServer()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Nothing they could still ask for would be answered.
    const QList<QPointer<QTcpSocket>> waiting = std::exchange(m_waiting, {});
    // drop edits m_waiting, so the loop walks the list that was swapped out of it.
    for (const QPointer<QTcpSocket> &socket : waiting)
        drop(socket);
}

void GoogleSignIn::reply(QTcpSocket *socket, int status, const QByteArray &body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes once the page is written; the socket stays until then (it belongs to the flow).
    socket->flush();
    socket->disconnectFromHost();
}

// Answers one complete request. A wrong method, path or state gets an error page and leaves the
// sign-in running, so a stray request such as one for an icon cannot end it.
void GoogleSignIn::onRequest(QTcpSocket *socket, const QByteArray &requestLine)
{
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts[0] != "GET") {
        reply(socket, 400, "Bad request");
        return;
    }
    const QUrl target(QString::fromLatin1(parts[1]));
    // m_running is tested before the state because finish empties m_state, which a request without
    // a state would then match.
    if (target.path() != QLatin1String("/") || !m_running) {
        reply(socket, 404, "Not found");
        return;
    }
    const QUrlQuery query(target);
    // Only the browser we sent, carrying our state, may complete this sign-in.
    if (query.queryItemValue(QStringLiteral("state")).toLatin1() != m_state) {
        reply(socket, 400, "<p>This sign-in answer was not expected. Return to Tavix.</p>");
        return;
    }
    // Codes can hold escaped characters: "4%2Fab" must become "4/ab" here, since the form encodes
    // it again.
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!error.isEmpty() || code.isEmpty()) {
        reply(socket, 200, "<p>Sign-in was not completed. You can close this window.</p>");
        finish(CloudError{QStringLiteral("Google refused the sign-in: ") +
                              (error.isEmpty() ? QStringLiteral("no code") : error.left(200)),
                          {}});
        return;
    }
    // The socket has already left m_waiting, so closing the server in exchange does not cut off
    // this page.
    reply(socket, 200, "<p>Signed in. You can close this window and return to Tavix.</p>");
    exchange(code);
}

void GoogleSignIn::exchange(const QString &code)
{
    closeServer();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("client_id"), m_clientId);
    if (!m_clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), m_clientSecret);
    form.addQueryItem(QStringLiteral("redirect_uri"), m_redirectUri);
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(m_verifier));
    QNetworkRequest request(m_token);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QByteArray body = form.query(QUrl::FullyEncoded).toUtf8();
    // QUrlQuery leaves a plus sign as it is, but form decoding reads it as a space: "a+b" has to
    // be sent as "a%2Bb".
    body.replace('+', "%2B");
    QNetworkReply *reply = m_network.post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QByteArray data = reply->read(kMaxTokenReplyBytes);
        const QJsonObject o = QJsonDocument::fromJson(data).object();
        // A failed request that still carries JSON goes on to the next check, so a reply with
        // "invalid_grant" reports that word instead of the general network error.
        if (reply->error() != QNetworkReply::NoError && o.isEmpty()) {
            finish(CloudError{QStringLiteral("The token exchange failed: ") + reply->errorString(),
                              {}});
            return;
        }
        if (o.contains(QLatin1String("error"))) {
            finish(CloudError{QStringLiteral("The token exchange failed: ") +
                                  o.value(QLatin1String("error")).toString().left(200),
                              {}});
            return;
        }
        finish(std::nullopt, GoogleTokens{o.value(QLatin1String("id_token")).toString(),
                                          o.value(QLatin1String("access_token")).toString()});
    });
}

// The single way out of a sign-in. With none running it does nothing, so a timeout or refusal is
// reported once.
void GoogleSignIn::finish(const std::optional<CloudError> &error, const GoogleTokens &tokens)
{
    if (!m_running)
        return;
    m_running = false;
    m_timeout.stop();
    closeServer();
    m_verifier.clear();
    m_state.clear();
    // The handler is taken out and called last, after the state is cleared, so it may start a new
    // sign-in without having that one's state wiped.
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    // A destroyed context means the result is dropped silently.
    if (handler && m_context)
        handler(error, tokens);
}

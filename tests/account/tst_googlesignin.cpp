/*
 * Plays the browser and the token endpoint around a GoogleSignIn and checks what the caller and
 * the browser are told. signIn hands a URL to the opener a test installs; the opener reads
 * redirect_uri and state from it, and a QNetworkAccessManager requests that address as a browser
 * would. The flow's own listener takes the request, and the code in it is traded at a QHttpServer
 * that plays /token. Endpoints, opener and timeouts are set before signIn. Server and browser run
 * in the test's own event loop, so results are awaited with the QTRY macros.
 */
#include "account/GoogleSignIn.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <vector>

// The sign-in flow's own failures, with the browser and Google's token endpoint played on
// the loopback.
class TestGoogleSignIn : public QObject {
    Q_OBJECT
private slots:
    // The fixed pair pins the hash and the encoding together: ordinary base64 would write + and /
    // where this has - and _, and would end in padding.
    void challengeIsS256OfVerifier()
    {
        // base64url without padding of SHA-256, worked out with another tool.
        QCOMPARE(GoogleSignIn::codeChallenge("dBjftJeZ4CVP-mA92Q0lYuDQ4gC1jCsmhCDmn1C3f6Y"),
                 QByteArray("ff1QehcsJayr0aNYQ1aPCIZpcUr2_wEjyVXpKNo8Tnc"));
    }

    // The first two rows fail on the redirect itself. Their token status is 200, so an exchange
    // made in spite of it would not give the expected message.
    void failures_data()
    {
        QTest::addColumn<QString>("answer"); // query the browser brings back; %S = state
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<QString>("message");
        QTest::newRow("user refused")
            << "error=access_denied&state=%S" << 200 << "Google refused the sign-in: access_denied";
        QTest::newRow("no code") << "state=%S" << 200 << "Google refused the sign-in: no code";
        // The redirect is good here, and the error field of the 400 answer has to reach the
        // caller's message.
        QTest::newRow("token endpoint refuses")
            << "code=c&state=%S" << 400 << "The token exchange failed: invalid_grant";
    }
    void failures()
    {
        QFETCH(QString, answer);
        QFETCH(int, tokenStatus);
        QFETCH(QString, message);
        QHttpServer server;
        // Works as a switch: a status other than 200 is answered as 400, whatever the number in
        // the row.
        server.route("/token", [tokenStatus](const QHttpServerRequest &) -> QHttpServerResponse {
            return tokenStatus == 200
                       ? QHttpServerResponse(QJsonObject{{"id_token", "x"}})
                       : QHttpServerResponse(QJsonObject{{"error", "invalid_grant"}},
                                             QHttpServerResponder::StatusCode::BadRequest);
        });
        // Port 0 lets the system pick a free port, known only from here on, so the token URL is
        // built afterwards.
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QNetworkAccessManager browser;
        QNetworkReply *page = nullptr;
        GoogleSignIn flow;
        // The test never requests the /auth address: the opener gets that URL in place of a
        // browser and only reads its query.
        flow.setEndpoints(QUrl("http://127.0.0.1:9/auth"),
                          QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port)));
        flow.setUrlOpener([&](const QUrl &url) {
            const QUrlQuery q(url);
            QUrl back(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
            // replace() edits in place, so it works on a copy of the row's text. With state abc,
            // "code=c&state=%S" becomes "code=c&state=abc".
            back.setQuery(QString(answer).replace("%S", q.queryItemValue("state")));
            page = browser.get(QNetworkRequest(back));
            return true;
        });
        std::optional<CloudError> error;
        // A separate flag, because an empty error could mean either success or a callback that has
        // not run yet.
        bool done = false;
        flow.signIn(this, [&](const std::optional<CloudError> &e, const GoogleTokens &) {
            error = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(error);
        QCOMPARE(error->message, message);
        // The browser is told too, though the flow has ended and its listener is gone.
        QVERIFY(page);
        QTRY_VERIFY(page->isFinished());
        // A 4xx or 5xx answer would set an error here, so the page about a failed sign-in must
        // also come with a success status.
        QCOMPARE(page->error(), QNetworkReply::NoError);
        QVERIFY(page->readAll().contains("You can close this window"));
    }

    void theBrowserIsToldTheSignInWorked()
    {
        QHttpServer server;
        server.route("/token", [](const QHttpServerRequest &) {
            return QHttpServerResponse(QJsonObject{{"id_token", "x"}, {"access_token", "y"}});
        });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QNetworkAccessManager browser;
        QNetworkReply *page = nullptr;
        GoogleSignIn flow;
        flow.setEndpoints(QUrl("http://127.0.0.1:9/auth"),
                          QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port)));
        flow.setUrlOpener([&](const QUrl &url) {
            const QUrlQuery q(url);
            QUrl back(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
            back.setQuery(QUrlQuery{{"code", "c"}, {"state", q.queryItemValue("state")}});
            page = browser.get(QNetworkRequest(back));
            return true;
        });
        // Starts out holding an error, so the wait below ends only once the callback has stored an
        // empty one, which means success.
        std::optional<CloudError> error = CloudError{};
        flow.signIn(this,
                    [&](const std::optional<CloudError> &e, const GoogleTokens &) { error = e; });
        QTRY_VERIFY(!error);
        QVERIFY(page);
        QTRY_VERIFY(page->isFinished());
        QCOMPARE(page->error(), QNetworkReply::NoError);
        QVERIFY(page->readAll().contains("Signed in"));
    }

    // Another local user opens connection after connection to the listener and sends nothing;
    // the browser's redirect still gets through, and the listener keeps few of them.
    void idleConnectionsDoNotKeepOutTheBrowser()
    {
        QHttpServer server;
        server.route("/token", [](const QHttpServerRequest &) {
            return QHttpServerResponse(QJsonObject{{"id_token", "x"}, {"access_token", "y"}});
        });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        GoogleSignIn flow;
        flow.setEndpoints(QUrl("http://127.0.0.1:9/auth"),
                          QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port)));
        QUrl back;
        // Only keeps the redirect address and does not request it, so the idle connections can be
        // opened first.
        flow.setUrlOpener([&](const QUrl &url) {
            const QUrlQuery q(url);
            back = QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
            back.setQuery(QUrlQuery{{"code", "c"}, {"state", q.queryItemValue("state")}});
            return true;
        });
        std::optional<CloudError> error = CloudError{};
        flow.signIn(this,
                    [&](const std::optional<CloudError> &e, const GoogleTokens &) { error = e; });
        // No waiting before this check: the opener must have run by the time signIn returns.
        QVERIFY(back.isValid());

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, quint16(back.port()));
        }
        auto count = [&](QAbstractSocket::SocketState state) {
            return std::count_if(idle.cbegin(), idle.cend(),
                                 [state](const auto &socket) { return socket->state() == state; });
        };
        // Each socket has to settle as connected or closed before the count below means anything.
        QTRY_COMPARE(count(QAbstractSocket::ConnectingState), 0);
        QTRY_VERIFY(count(QAbstractSocket::ConnectedState) <= GoogleSignIn::maxConnections);

        // The idle sockets are still held open by the test here, so the redirect has to get in
        // beside them.
        QNetworkAccessManager browser;
        QNetworkReply *page = browser.get(QNetworkRequest(back));
        QTRY_VERIFY(!error);
        QTRY_VERIFY(page->isFinished());
        QCOMPARE(page->error(), QNetworkReply::NoError);
        QVERIFY(page->readAll().contains("Signed in"));
        // Signed in, the listener keeps none of them.
        QTRY_COMPARE(count(QAbstractSocket::ConnectedState), 0);
    }

    // Connections that do not bring a whole request in time, or bring too much, are closed
    // without an answer.
    void connectionsWithoutARequestAreDropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("requestTimeoutMs");
        QTest::newRow("nothing") << QByteArray() << 100;
        // The blank line that ends HTTP headers is left out, so the request stays incomplete until
        // the timeout.
        QTest::newRow("headers that never end")
            << QByteArray("GET /?state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n") << 100;
        // The filler alone is maxRequestBytes long, so the request line pushes the total over the
        // limit. Ten minutes of timeout is far beyond what the test waits, which leaves size as
        // the only reason to close.
        QTest::newRow("headers too large")
            << "GET /?state=x HTTP/1.1\r\nX-Filler: " +
                   QByteArray(GoogleSignIn::maxRequestBytes, 'a') + "\r\n"
            << 10 * 60 * 1000;
    }
    void connectionsWithoutARequestAreDropped()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, requestTimeoutMs);
        GoogleSignIn flow;
        flow.setRequestTimeout(requestTimeoutMs);
        QUrl back;
        flow.setUrlOpener([&](const QUrl &url) {
            back = QUrl(QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded));
            return true;
        });
        flow.signIn(this, [](const std::optional<CloudError> &, const GoogleTokens &) {});
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(back.port()));
        QVERIFY(client.waitForConnected(5000));
        client.write(sent);
        QByteArray answer;
        // Collects whatever arrives before the close, so even part of an answer fails the
        // comparison below.
        connect(&client, &QTcpSocket::readyRead, this, [&] { answer += client.readAll(); });
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(answer, QByteArray());
    }

    void browserThatCannotOpenFails()
    {
        GoogleSignIn flow;
        flow.setUrlOpener([](const QUrl &) { return false; });
        std::optional<CloudError> error;
        // Checked with no wait in between: an opener that returns false has to be reported before
        // signIn returns.
        flow.signIn(this,
                    [&](const std::optional<CloudError> &e, const GoogleTokens &) { error = e; });
        QVERIFY(error);
    }

    void abandonedSignInTimesOut()
    {
        GoogleSignIn flow;
        flow.setTimeout(50); // the clock is ours to set; the browser never comes back
        flow.setUrlOpener([](const QUrl &) { return true; });
        std::optional<CloudError> error;
        flow.signIn(this,
                    [&](const std::optional<CloudError> &e, const GoogleTokens &) { error = e; });
        // The 50 ms run out in the event loop, so this has to wait.
        QTRY_VERIFY(error.has_value());
        QCOMPARE(error->message, QStringLiteral("The sign-in timed out."));
    }
};

QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "tst_googlesignin.moc"

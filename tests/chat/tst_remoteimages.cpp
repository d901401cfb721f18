// Images fetched by their web address, under the rules for addresses that come from a model
// or a browser: against a loopback server, with the test allowance for loopback switched on
// only where a row says so.
#include "support/ScriptedServer.h"

#include "chat/RemoteImageLoader.h"

#include <QBuffer>
#include <QHostInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

ScriptedServer::Reply response(const QByteArray &head, const QByteArray &body, int pauseMs = 0)
{
    ScriptedServer::Reply reply;
    reply.steps.append({"HTTP/1.1 " + head + "\r\nConnection: close\r\n\r\n", pauseMs});
    reply.steps.append({body});
    return reply;
}
} // namespace

class TestRemoteImages : public QObject {
    Q_OBJECT
    const QByteArray png = pngBytes();
    // A server of its own per case: a request the network stack repeats after a case is over
    // is not counted against the next one.
    std::unique_ptr<ScriptedServer> m_server;
    ScriptedServer::Handler m_handler = [this](const ScriptedServer::Request &request) {
        const QByteArray path = request.path;
        const QByteArray length = "\r\nContent-Length: ";
        if (path == "/good.png" || path == "/cached.png")
            return response("200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600" +
                                length + QByteArray::number(png.size()),
                            png);
        if (path == "/to-private")
            return response("302 Found\r\nLocation: https://192.168.1.20/a.png" + length + "0", {});
        if (path == "/to-link-local")
            return response("301 Moved\r\nLocation: https://[fe80::1]/a.png" + length + "0", {});
        if (path == "/to-good")
            return response("302 Found\r\nLocation: /good.png" + length + "0", {});
        if (path == "/loop")
            return response("302 Found\r\nLocation: /loop" + length + "0", {});
        if (path == "/declared-big")
            return response("200 OK\r\nContent-Type: image/png" + length + "5000",
                            QByteArray(5000, 'x'));
        if (path == "/streamed-big") // no length: read until the server closes
            return response("200 OK\r\nContent-Type: image/png", QByteArray(5000, 'x'));
        if (path == "/slow")
            return response("200 OK\r\nContent-Type: image/png" + length +
                                QByteArray::number(png.size()),
                            png, 3000);
        return response("404 Not Found" + length + "0", {});
    };

    struct Outcome {
        QByteArray bytes;
        QString error;
        bool fromCache = false;
    };
    Outcome load(RemoteImageLoader &loader, const QUrl &url)
    {
        Outcome outcome;
        RemoteImageFetch *fetch = loader.fetch(url);
        QSignalSpy finished(fetch, &RemoteImageFetch::finished);
        connect(fetch, &RemoteImageFetch::finished, this,
                [&outcome, fetch](const QByteArray &bytes, const QString &error) {
                    outcome = {bytes, error, fetch->fromCache()};
                });
        if (!finished.wait(8000))
            outcome.error = QStringLiteral("no answer");
        return outcome;
    }

private slots:
    void init() { m_server = std::make_unique<ScriptedServer>(m_handler); }
    void cleanup()
    {
        RemoteImageLoader::setLoopbackAllowedForTests(false);
        m_server.reset();
    }

    void addressesAndAnswersDecideWhatIsFetched_data()
    {
        QTest::addColumn<QString>("address"); // %1 is the loopback server's host and port
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("requests");
        QTest::newRow("good image") << "http://%1/good.png" << true << true << "" << 1;
        QTest::newRow("redirect to a good image") << "http://%1/to-good" << true << true << "" << 2;
        QTest::newRow("plain http") << "http://example.com/a.png" << true << false << "https" << 0;
        QTest::newRow("not a web address") << "file:///etc/hosts" << true << false << "web" << 0;
        QTest::newRow("loopback") << "http://%1/good.png" << false << false << "https" << 0;
        QTest::newRow("loopback over https")
            << "https://127.0.0.1:9/a.png" << false << false << "local" << 0;
        QTest::newRow("loopback by name")
            << "https://localhost:9/a.png" << false << false << "local" << 0;
        QTest::newRow("IPv6 loopback") << "https://[::1]/a.png" << false << false << "local" << 0;
        QTest::newRow("private 10/8") << "https://10.1.2.3/a.png" << true << false << "local" << 0;
        QTest::newRow("private 172.16/12")
            << "https://172.20.0.5/a.png" << true << false << "local" << 0;
        QTest::newRow("private 192.168/16")
            << "https://192.168.0.10/a.png" << true << false << "local" << 0;
        QTest::newRow("private IPv6 fc00::/7")
            << "https://[fd12::1]/a.png" << true << false << "local" << 0;
        QTest::newRow("private behind IPv4-mapped IPv6")
            << "https://[::ffff:10.0.0.1]/a.png" << true << false << "local" << 0;
        QTest::newRow("link-local")
            << "https://169.254.169.254/latest" << true << false << "local" << 0;
        QTest::newRow("link-local IPv6")
            << "https://[fe80::1]/a.png" << true << false << "local" << 0;
        QTest::newRow("unspecified") << "https://0.0.0.0/a.png" << true << false << "local" << 0;
        QTest::newRow("multicast") << "https://224.0.0.1/a.png" << true << false << "local" << 0;
        QTest::newRow("redirect to a private address")
            << "http://%1/to-private" << true << false << "local" << 1;
        QTest::newRow("redirect to a link-local address")
            << "http://%1/to-link-local" << true << false << "local" << 1;
        QTest::newRow("endless redirects") << "http://%1/loop" << true << false << "redirects"
                                           << RemoteImageLoader::maxRedirects + 1;
        QTest::newRow("declared too big")
            << "http://%1/declared-big" << true << false << "too large" << 1;
        QTest::newRow("too big without a length")
            << "http://%1/streamed-big" << true << false << "too large" << 1;
        QTest::newRow("slow server") << "http://%1/slow" << true << false << "too long" << 1;
        QTest::newRow("missing") << "http://%1/missing.png" << true << false << "" << 1;
    }
    void addressesAndAnswersDecideWhatIsFetched()
    {
        QFETCH(QString, address);
        QFETCH(bool, loopbackAllowed);
        QFETCH(bool, fetched);
        QFETCH(QString, why);
        QFETCH(int, requests);
        RemoteImageLoader::setLoopbackAllowedForTests(loopbackAllowed);
        RemoteImageLoader loader({});
        loader.setMaxBytes(4000);
        loader.setTimeout(1000);
        const int before = int(m_server->requests().size());
        const QUrl url(address.contains(u"%1") ? address.arg(m_server->url().authority())
                                               : address);

        // A bare build machine may have no name for itself: the host is then not found at all,
        // which says nothing about the rule.
        if (url.host() == u"localhost" && QHostInfo::fromName(url.host()).addresses().isEmpty())
            QSKIP("this machine does not resolve localhost");

        const Outcome outcome = load(loader, url);
        QCOMPARE(outcome.error.isEmpty(), fetched);
        QVERIFY2(outcome.error.contains(why), qPrintable(outcome.error));
        QCOMPARE(outcome.bytes, fetched ? png : QByteArray());
        QCOMPARE(int(m_server->requests().size()) - before, requests);
    }

    void secondLoadComesFromTheDiskCache()
    {
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        QTemporaryDir cacheDir;
        RemoteImageLoader loader(cacheDir.path());
        const QUrl url(m_server->url().toString() + QStringLiteral("/cached.png"));
        const int before = int(m_server->requests().size());

        const Outcome first = load(loader, url);
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QVERIFY(!first.fromCache);
        const Outcome second = load(loader, url);
        QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
        QVERIFY(second.fromCache);
        QCOMPARE(second.bytes, png);
        QCOMPARE(int(m_server->requests().size()) - before, 1);
    }
};

QTEST_MAIN(TestRemoteImages)
#include "tst_remoteimages.moc"

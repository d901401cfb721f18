// Images fetched by their web address, under the rules for addresses that come from a model
// or a browser: against a loopback server, with the test allowance for loopback switched on
// only where a row says so.
#include "support/ScriptedServer.h"

#include "chat/RemoteImageLoader.h"

#include <QBuffer>
#include <QHostInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The server sends these bytes and the cases compare against the same ones, so no picture file is
// needed. They must stay under the 4000 byte cap set in the address table's test, or its
// successful rows would fail.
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

// Builds an answer in two steps, head then body. The head is the status code, reason and headers
// without a final line break, because the blank line that ends it is added here. A pause belongs
// to the head's step, which lets a case outlast the loader's timeout.
ScriptedServer::Reply response(const QByteArray &head, const QByteArray &body, int pauseMs = 0)
{
    ScriptedServer::Reply reply;
    reply.steps.append({"HTTP/1.1 " + head + "\r\nConnection: close\r\n\r\n", pauseMs});
    reply.steps.append({body});
    return reply;
}
} // namespace

// Each case starts a scripted server, asks the loader for an address and checks three things: the
// bytes, the error text and how many requests reached the server. The request count is what tells
// a refusal made beforehand from one made after an answer. The loopback switch and the host table
// are static on the loader, so they outlive a loader and have to be put back after use.
class TestRemoteImages : public QObject {
    Q_OBJECT
    const QByteArray png = pngBytes();
    // A server of its own per case: a request the network stack repeats after a case is over
    // is not counted against the next one.
    std::unique_ptr<ScriptedServer> m_server;
    // Chooses the answer by path alone, and a path not listed gets a 404. It reads png through
    // this, so the lengths it declares match the picture being compared.
    ScriptedServer::Handler m_handler = [this](const ScriptedServer::Request &request) {
        const QByteArray path = request.path;
        // Starts with a line break because the heads it is appended to do not end in one.
        const QByteArray length = "\r\nContent-Length: ";
        // The max-age of an hour lets the disk cache case answer its second load without asking
        // the server again.
        if (path == "/good.png" || path == "/cached.png")
            return response("200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600" +
                                length + QByteArray::number(png.size()),
                            png);
        // The target is https, so the rule about the scheme has nothing to object to and the
        // private address must be the reason for refusal.
        if (path == "/to-private")
            return response("302 Found\r\nLocation: https://192.168.1.20/a.png" + length + "0", {});
        if (path == "/to-link-local")
            return response("301 Moved\r\nLocation: https://[fe80::1]/a.png" + length + "0", {});
        // A relative target keeps the host and port of the request, which the case that goes by
        // name relies on for its second request.
        if (path == "/to-good")
            return response("302 Found\r\nLocation: /good.png" + length + "0", {});
        if (path == "/loop")
            return response("302 Found\r\nLocation: /loop" + length + "0", {});
        // 5000 bytes is over the 4000 byte cap, and here the header already says so.
        if (path == "/declared-big")
            return response("200 OK\r\nContent-Type: image/png" + length + "5000",
                            QByteArray(5000, 'x'));
        if (path == "/streamed-big") // no length: read until the server closes
            return response("200 OK\r\nContent-Type: image/png", QByteArray(5000, 'x'));
        // The pause of 3000 ms is longer than the loader's 1000 ms timeout and shorter than the
        // 8000 ms that load() waits.
        if (path == "/slow")
            return response("200 OK\r\nContent-Type: image/png" + length +
                                QByteArray::number(png.size()),
                            png, 3000);
        return response("404 Not Found" + length + "0", {});
    };

    // What one fetch ended with. An empty error means success.
    struct Outcome {
        QByteArray bytes;
        QString error;
        bool fromCache = false;
    };
    // Runs one fetch to its end, spinning the event loop so that the loader and the server can
    // both work in this thread.
    Outcome load(RemoteImageLoader &loader, const QUrl &url)
    {
        Outcome outcome;
        RemoteImageFetch *fetch = loader.fetch(url);
        // The spy is attached after fetch() has returned, so even an immediate refusal has to be
        // signalled later, from the event loop. A signal sent inside fetch() would be missed and
        // the wait would run out.
        QSignalSpy finished(fetch, &RemoteImageFetch::finished);
        // Runs in the same emission that ends the wait, so the outcome is filled in before wait()
        // returns. The cache flag is read here, while the fetch is certain to exist.
        connect(fetch, &RemoteImageFetch::finished, this,
                [&outcome, fetch](const QByteArray &bytes, const QString &error) {
                    outcome = {bytes, error, fetch->fromCache()};
                });
        // Well above the loader's timeout in the slow row, so that row sees the loader's own
        // message and not this one.
        if (!finished.wait(8000))
            outcome.error = QStringLiteral("no answer");
        return outcome;
    }

private slots:
    void init() { m_server = std::make_unique<ScriptedServer>(m_handler); }
    // Runs after every row, also after a failed one, so an allowance switched on by one row cannot
    // leak into the next.
    void cleanup()
    {
        RemoteImageLoader::setLoopbackAllowedForTests(false);
        m_server.reset();
    }

    // The column why is a piece of text the error must contain, and an empty one matches any
    // error. The column requests counts what reached the scripted server: 0 means refused before
    // connecting, 1 with an error means the answer or its redirect was refused.
    void addressesAndAnswersDecideWhatIsFetched_data()
    {
        QTest::addColumn<QString>("address"); // %1 is the loopback server's host and port
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("requests");
        QTest::newRow("good image") << "http://%1/good.png" << true << true << "" << 1;
        QTest::newRow("redirect to a good image") << "http://%1/to-good" << true << true << "" << 2;
        // Loopback is allowed here and plain http is still refused, so the allowance lifts the
        // https rule for loopback addresses only.
        QTest::newRow("plain http") << "http://example.com/a.png" << true << false << "https" << 0;
        QTest::newRow("not a web address") << "file:///etc/hosts" << true << false << "web" << 0;
        // Without the allowance the complaint is about https, not about a local address: the
        // scheme is judged before the host.
        QTest::newRow("loopback") << "http://%1/good.png" << false << false << "https" << 0;
        QTest::newRow("loopback over https")
            << "https://127.0.0.1:9/a.png" << false << false << "local" << 0;
        QTest::newRow("loopback by name")
            << "https://localhost:9/a.png" << false << false << "local" << 0;
        QTest::newRow("IPv6 loopback") << "https://[::1]/a.png" << false << false << "local" << 0;
        // The private and link-local rows switch the allowance on to show that it opens loopback
        // and nothing else.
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
        // The last 32 bits are the IPv4 address: a00 is 10.0 and 1 is 0.1, which makes 10.0.0.1.
        QTest::newRow("private behind NAT64")
            << "https://[64:ff9b::a00:1]/a.png" << true << false << "local" << 0;
        // In 6to4 the IPv4 address follows the 2002 prefix: 7f00 and 1 make 127.0.0.1. It is
        // refused although loopback is allowed, so the allowance does not reach embedded
        // addresses.
        QTest::newRow("loopback behind 6to4")
            << "https://[2002:7f00:1::1]/a.png" << true << false << "local" << 0;
        QTest::newRow("private behind IPv4-compatible IPv6")
            << "https://[::a00:1]/a.png" << true << false << "local" << 0;
        QTest::newRow("Teredo") << "https://[2001:0:4136:e378:8000:63bf:3fff:fdd2]/a.png" << true
                                << false << "local" << 0;
        QTest::newRow("redirect to a private address")
            << "http://%1/to-private" << true << false << "local" << 1;
        QTest::newRow("redirect to a link-local address")
            << "http://%1/to-link-local" << true << false << "local" << 1;
        // The first request is not a redirect, hence the one extra: with a limit of 3 the server
        // would see four requests, and the fourth answer would be refused.
        QTest::newRow("endless redirects") << "http://%1/loop" << true << false << "redirects"
                                           << RemoteImageLoader::maxRedirects + 1;
        QTest::newRow("declared too big")
            << "http://%1/declared-big" << true << false << "too large" << 1;
        // With no length to check up front, the cap can only be noticed by counting bytes as they
        // arrive.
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
        // Lies between the size of the small picture and the 5000 byte bodies, so one setting
        // serves both kinds of row.
        loader.setMaxBytes(4000);
        loader.setTimeout(1000);
        const int before = int(m_server->requests().size());
        // The authority is host and port without a scheme, so each row picks its own. Rows without
        // a placeholder skip arg(), which would warn about a missing one.
        const QUrl url(address.contains(u"%1") ? address.arg(m_server->url().authority())
                                               : address);

        // A bare build machine may have no name for itself: the host is then not found at all,
        // which says nothing about the rule.
        if (url.host() == u"localhost" && QHostInfo::fromName(url.host()).addresses().isEmpty())
            QSKIP("this machine does not resolve localhost");

        const Outcome outcome = load(loader, url);
        QCOMPARE(outcome.error.isEmpty(), fetched);
        QVERIFY2(outcome.error.contains(why), qPrintable(outcome.error));
        // A failed fetch must hand over no bytes at all, not even the part read before the cap was
        // passed.
        QCOMPARE(outcome.bytes, fetched ? png : QByteArray());
        QCOMPARE(int(m_server->requests().size()) - before, requests);
    }

    // IPv6 addresses that carry an IPv4 address are judged by it: a NAT64 translator, a 6to4
    // relay or the system's own IPv4 stack would take the request there.
    void addressesAreJudgedByTheIPv4AddressTheyCarry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("open");
        // Every entry is tried in seven spellings, and the verdict must be the same for all of
        // them.
        const struct {
            const char *v4;
            bool open;
        } v4s[] = {{"8.8.8.8", true},      {"93.184.216.34", true},    {"10.0.0.1", false},
                   {"127.0.0.1", false},   {"169.254.169.254", false}, {"172.16.5.4", false},
                   {"192.168.1.1", false}, {"100.64.0.1", false},      {"0.0.0.0", false},
                   {"224.0.0.251", false}, {"255.255.255.255", false}, {"240.0.0.1", false},
                   {"192.0.0.170", false}, {"192.0.2.1", false},       {"198.18.0.1", false},
                   {"203.0.113.9", false}};
        for (const auto &[v4, open] : v4s) {
            const quint32 n = QHostAddress(QString::fromLatin1(v4)).toIPv4Address();
            const QString hi = QString::number(n >> 16, 16), lo = QString::number(n & 0xffff, 16);
            const QString forms[] = {
                QString::fromLatin1(v4),
                QStringLiteral("::ffff:%1").arg(QLatin1String(v4)), // IPv4-mapped
                QStringLiteral("::%1:%2").arg(hi, lo),              // IPv4-compatible
                QStringLiteral("::ffff:0:%1:%2").arg(hi, lo),       // IPv4-translated
                QStringLiteral("64:ff9b::%1:%2").arg(hi, lo),       // NAT64, well-known
                QStringLiteral("64:ff9b:1::%1:%2").arg(hi, lo),     // NAT64, local use
                QStringLiteral("2002:%1:%2::1").arg(hi, lo),        // 6to4
            };
            for (const QString &form : forms)
                QTest::addRow("%s", qPrintable(form)) << form << open;
        }
        // Addresses that carry an IPv4 address where it cannot be judged, or that no web
        // server has.
        for (const char *closed : {"2001::1", "2001:0:4136:e378:8000:63bf:3fff:fdd2", "2001:db8::1",
                                   "64:ff9b:2::808:808", "100::1", "::", "::1", "fe80::1",
                                   "fec0::1", "fd12::1", "ff02::1"})
            QTest::addRow("%s", closed) << QString::fromLatin1(closed) << false;
        // Two of these guard against too broad a rule: 2001:4860:: is open although 2001::1 and
        // 2001:db8::1 above are closed.
        for (const char *open : {"2606:4700:4700::1111", "2001:4860:4860::8888", "2a00:1450::1"})
            QTest::addRow("%s", open) << QString::fromLatin1(open) << true;
    }
    // Asks twice, once with the parsed address and once with a URL that has it as host, and both
    // must agree. No request is made.
    void addressesAreJudgedByTheIPv4AddressTheyCarry()
    {
        QFETCH(QString, address);
        QFETCH(bool, open);
        const QHostAddress parsed(address);
        // A misspelt row would parse to a null address and could pass as closed for the wrong
        // reason.
        QVERIFY(!parsed.isNull());
        QCOMPARE(RemoteImageLoader::isPublic(parsed), open);
        QUrl url(QStringLiteral("https://example.com/a.png"));
        url.setHost(parsed.toString());
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QCOMPARE(RemoteImageLoader::addressRefusal(url).isEmpty(), open);
    }

    // The host is resolved once, checked, and the request goes to the address checked, with
    // the name in the Host header: the name below has no address but the one the test gives
    // it, so a second lookup by the network stack would fail.
    void requestsGoToTheCheckedAddressByName()
    {
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        const QString name = QStringLiteral("images.invalid");
        RemoteImageLoader::setHostForTests(name, {QHostAddress(QHostAddress::LocalHost)});
        // The host table is static and cleanup() does not touch it. The guard also runs when a
        // failed check returns early.
        const auto forget = qScopeGuard([&] { RemoteImageLoader::setHostForTests(name, {}); });
        RemoteImageLoader loader({});
        const int before = int(m_server->requests().size());
        // Only the host is replaced, so the port still leads to this case's server.
        QUrl url = m_server->url();
        url.setHost(name);
        url.setPath(QStringLiteral("/to-good"));

        const Outcome outcome = load(loader, url);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.bytes, png);
        const QList<ScriptedServer::Request> requests = m_server->requests().mid(before);
        QCOMPARE(requests.size(), 2); // the redirect, and the image it names
        // The port is not the default one for http, so it belongs in the Host header.
        const QByteArray host = name.toLatin1() + ':' + QByteArray::number(url.port());
        for (const ScriptedServer::Request &request : requests)
            QCOMPARE(request.headers.value("host"), host);
        QCOMPARE(requests.last().path, QByteArray("/good.png"));

        // A name whose addresses include a local one is refused before anything is asked.
        RemoteImageLoader::setLoopbackAllowedForTests(false);
        RemoteImageLoader::setHostForTests(name, {QHostAddress(QStringLiteral("93.184.216.34")),
                                                  QHostAddress(QStringLiteral("64:ff9b::a00:1"))});
        // With http the scheme would be refused first and the address rule would not be reached.
        url.setScheme(QStringLiteral("https"));
        const Outcome refused = load(loader, url);
        QVERIFY2(refused.error.contains(QStringLiteral("local")), qPrintable(refused.error));
        QCOMPARE(int(m_server->requests().size()) - before, 2);
    }

    void secondLoadComesFromTheDiskCache()
    {
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        // Declared before the loader so that it is destroyed after it, and the directory exists
        // for as long as the loader may use it.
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
        // One request for two loads: the second was not even a question whether the cached copy is
        // still fresh.
        QCOMPARE(int(m_server->requests().size()) - before, 1);
    }
};

QTEST_MAIN(TestRemoteImages)
#include "tst_remoteimages.moc"

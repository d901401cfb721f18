#include "chat/RemoteImageLoader.h"

#include <QAbstractNetworkCache>
#include <QHash>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {
bool loopbackAllowed = false;                  // set by tests before any fetch
QHash<QString, QList<QHostAddress>> testHosts; // names tests resolve themselves

bool isLoopbackAllowed(const QHostAddress &address)
{
    return loopbackAllowed && address.isLoopback();
}

// IPv4 ranges that are no web server's: private, loopback, link-local, shared, documentation,
// benchmarking, multicast, reserved.
bool isPublicIPv4(quint32 address)
{
    static constexpr struct {
        quint32 net;
        int bits;
    } refused[] = {
        {0x00000000, 8},  // "this network", 0.0.0.0
        {0x0A000000, 8},  // 10/8
        {0x64400000, 10}, // 100.64/10, shared address space (carrier NAT)
        {0x7F000000, 8},  // loopback
        {0xA9FE0000, 16}, // link-local
        {0xAC100000, 12}, // 172.16/12
        {0xC0000000, 24}, // 192.0.0/24, protocol assignments (NAT64 discovery among them)
        {0xC0000200, 24}, // 192.0.2/24, documentation
        {0xC0586300, 24}, // 192.88.99/24, 6to4 relays
        {0xC0A80000, 16}, // 192.168/16
        {0xC6120000, 15}, // 198.18/15, benchmarking
        {0xC6336400, 24}, // 198.51.100/24, documentation
        {0xCB007100, 24}, // 203.0.113/24, documentation
        {0xE0000000, 4},  // multicast
        {0xF0000000, 4},  // reserved, and broadcast
    };
    return std::none_of(std::begin(refused), std::end(refused), [address](const auto &range) {
        return (address >> (32 - range.bits)) == (range.net >> (32 - range.bits));
    });
}

// IPv6 addresses are judged by their own ranges and, where they carry an IPv4 address (mapped,
// compatible, translated, NAT64, 6to4), by that address: a translator or relay would take the
// request to it.
bool isPublicIPv6(const Q_IPV6ADDR &a)
{
    const auto zero = [&a](int from, int to) {
        return std::all_of(a.c + from, a.c + to, [](quint8 byte) { return byte == 0; });
    };
    const auto v4 = [&a](int b0, int b1, int b2, int b3) {
        return quint32(a[b0]) << 24 | quint32(a[b1]) << 16 | quint32(a[b2]) << 8 | a[b3];
    };
    // ::/96 (unspecified, loopback, IPv4-compatible) and ::ffff:0:0/96 (IPv4-mapped).
    if (zero(0, 10) && a[10] == a[11] && (a[10] == 0 || a[10] == 0xff))
        return isPublicIPv4(v4(12, 13, 14, 15));
    // ::ffff:0:0:0/96, IPv4-translated.
    if (zero(0, 8) && a[8] == 0xff && a[9] == 0xff && zero(10, 12))
        return isPublicIPv4(v4(12, 13, 14, 15));
    if (a[0] == 0 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b) {
        // 64:ff9b::/96, the well-known NAT64 prefix.
        if (zero(4, 12))
            return isPublicIPv4(v4(12, 13, 14, 15));
        // 64:ff9b:1::/48, NAT64 for local use: the network picks a prefix of 48 to 96 bits, so
        // where the IPv4 address sits cannot be read from the address alone. Every layout it
        // fits (bits 64-71 zero, zeros after the IPv4 address) must name a public one.
        if (a[4] == 0 && a[5] == 1 && a[8] == 0) {
            return isPublicIPv4(v4(12, 13, 14, 15)) &&
                   (!zero(13, 16) || isPublicIPv4(v4(9, 10, 11, 12))) &&
                   (!zero(12, 16) || isPublicIPv4(v4(7, 9, 10, 11))) &&
                   (!zero(11, 16) || isPublicIPv4(v4(6, 7, 9, 10)));
        }
        return false; // the rest of 64:ff9b::/32 is not handed out
    }
    // 2002::/16, 6to4: the IPv4 address of the relay's end in bits 16-48.
    if (a[0] == 0x20 && a[1] == 0x02)
        return isPublicIPv4(v4(2, 3, 4, 5));
    // 2001::/32, Teredo: a tunnel endpoint, never a web server; and 2001:db8::/32,
    // documentation.
    if (a[0] == 0x20 && a[1] == 0x01 &&
        ((a[2] == 0 && a[3] == 0) || (a[2] == 0x0d && a[3] == 0xb8)))
        return false;
    // 100::/64, discard.
    if (a[0] == 0x01 && zero(1, 8))
        return false;
    // fc00::/7 unique local, fe80::/10 link-local, fec0::/10 site-local, ff00::/8 multicast.
    return !((a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0x80)) || a[0] == 0xff);
}

// A connection that did not get as far as an answer, which another of the host's addresses
// may give.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ConnectionRefusedError ||
           error == QNetworkReply::HostNotFoundError ||
           error == QNetworkReply::UnknownNetworkError ||
           error == QNetworkReply::TemporaryNetworkFailureError ||
           error == QNetworkReply::NetworkSessionFailedError;
}
} // namespace

QString RemoteImageLoader::appCacheDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/images");
}

RemoteImageLoader::RemoteImageLoader(const QString &cacheDirectory, QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // Every hop is checked before it is taken, so redirects are followed by hand.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!cacheDirectory.isEmpty()) {
        auto *cache = new QNetworkDiskCache(m_network);
        cache->setCacheDirectory(cacheDirectory);
        cache->setMaximumCacheSize(cacheBytes);
        m_network->setCache(cache);
    }
}

void RemoteImageLoader::setLoopbackAllowedForTests(bool allowed)
{
    loopbackAllowed = allowed;
}

void RemoteImageLoader::setHostForTests(const QString &host, const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty())
        testHosts.remove(host.toLower());
    else
        testHosts.insert(host.toLower(), addresses);
}

bool RemoteImageLoader::isPublic(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isPublicIPv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol:
        return isPublicIPv6(address.toIPv6Address());
    default:
        return false;
    }
}

QString RemoteImageLoader::addressRefusal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == u"https";
    const bool http = scheme == u"http";
    if (!url.isValid() || url.host().isEmpty() || !(https || http))
        return QStringLiteral("Only web images are shown");
    QHostAddress literal;
    const bool isLiteral = literal.setAddress(url.host());
    const bool testHost = isLiteral ? literal.isLoopback() : testHosts.contains(url.host());
    if (http && !(loopbackAllowed && testHost))
        return QStringLiteral("Only secure (https) images are shown");
    if (isLiteral && !isPublic(literal) && !isLoopbackAllowed(literal))
        return QStringLiteral("Images from local addresses are not shown");
    return {};
}

RemoteImageFetch *RemoteImageLoader::fetch(const QUrl &url)
{
    auto *job = new RemoteImageFetch(this, url);
    // The first hop starts from the event loop, so the caller can connect first.
    QMetaObject::invokeMethod(
        job, [job, url] { job->hop(url); }, Qt::QueuedConnection);
    return job;
}

RemoteImageFetch::RemoteImageFetch(RemoteImageLoader *loader, const QUrl &url)
    : QObject(loader), m_loader(loader), m_url(url)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { finish({}, QStringLiteral("The image took too long to load")); });
    m_deadline.start(loader->m_timeoutMs);
}

void RemoteImageFetch::hop(const QUrl &url)
{
    if (m_done)
        return;
    if (const QString refusal = RemoteImageLoader::addressRefusal(url); !refusal.isEmpty())
        return finish({}, refusal);
    m_hopUrl = url;
    m_addresses.clear();
    // What was fetched before came from a checked address; it is not asked for again.
    if (takeFromCache(url))
        return;
    if (const auto test = testHosts.constFind(url.host()); test != testHosts.cend()) {
        QHostInfo info;
        info.setAddresses(*test);
        QMetaObject::invokeMethod(
            this, [this, info] { lookedUp(info); }, Qt::QueuedConnection);
        return;
    }
    m_lookupId =
        QHostInfo::lookupHost(url.host(), this, [this](const QHostInfo &info) { lookedUp(info); });
}

void RemoteImageFetch::lookedUp(const QHostInfo &info)
{
    m_lookupId = -1;
    if (m_done)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return finish({}, QStringLiteral("The image's host was not found"));
    // Every address the host has must be public; a name that also resolves to a local address
    // is refused rather than guessed about.
    for (const QHostAddress &address : info.addresses())
        if (!RemoteImageLoader::isPublic(address) && !isLoopbackAllowed(address))
            return finish({}, QStringLiteral("Images from local addresses are not shown"));
    // IPv4 first: a connection to an address goes there and nowhere else, with none of the
    // network stack's falling back between the two, and IPv4 is the one nearly every network
    // reaches. The others are tried in turn when a connection fails.
    m_addresses = info.addresses();
    std::stable_partition(m_addresses.begin(), m_addresses.end(), [](const QHostAddress &a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    request();
}

void RemoteImageFetch::request()
{
    if (!m_loader)
        return finish({}, QStringLiteral("The image could not be loaded"));
    // The request goes to the checked address itself: asked to connect to the name, the
    // network stack would resolve it again, and a name server that answers a public address
    // first and a local one next would be let through. The server still sees the name, in the
    // Host header and in TLS, whose certificate is checked against the name too.
    const QHostAddress address = m_addresses.takeFirst();
    QUrl target = m_hopUrl;
    target.setHost(address.toString());
    QNetworkRequest request(target);
    QByteArray host = m_hopUrl.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_hopUrl.port() != -1)
        host += ':' + QByteArray::number(m_hopUrl.port());
    request.setRawHeader("Host", host);
    request.setPeerVerifyName(m_hopUrl.host());
    // HTTP/2 names the server by the request's address, not by the Host header.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The cache is kept by the page's address, not the server's (see takeFromCache).
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_bytes.clear();
    m_reply = m_loader->m_network->get(request);
    const qint64 cap = m_loader->m_maxBytes;
    const auto tooLarge = [this, cap] {
        finish({}, QStringLiteral("The image is too large (over %1 MB)").arg(cap / 1024 / 1024));
    };
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this, cap, tooLarge] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            tooLarge();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this, cap, tooLarge] {
        m_bytes += m_reply->read(cap + 1 - m_bytes.size());
        if (m_bytes.size() > cap)
            tooLarge();
    });
    connect(m_reply, &QNetworkReply::finished, this, &RemoteImageFetch::replyFinished);
}

void RemoteImageFetch::replyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || m_done)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const QByteArray contentType = reply->rawHeader("Content-Type");
    const bool storable = !reply->rawHeader("Cache-Control").toLower().contains("no-store");
    if (m_loader)
        m_bytes += reply->read(m_loader->m_maxBytes + 1 - m_bytes.size());
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    dropReply();
    if (status >= 300 && status < 400 && location.isValid()) {
        if (++m_redirects > RemoteImageLoader::maxRedirects)
            return finish({}, QStringLiteral("The image's address redirects too often"));
        // Relative to the address as named, not to the server's address it was asked of.
        return hop(m_hopUrl.resolved(location));
    }
    if (status == 0 && isConnectionFailure(error) && !m_addresses.isEmpty())
        return request();
    if (error != QNetworkReply::NoError)
        return finish({}, errorText);
    if (m_loader && m_bytes.size() > m_loader->m_maxBytes)
        return finish({}, QStringLiteral("The image is too large (over %1 MB)")
                              .arg(m_loader->m_maxBytes / 1024 / 1024));
    if (status == 200 && storable)
        keepInCache(contentType);
    finish(std::exchange(m_bytes, {}), {});
}

// The network stack would keep what it fetches under the address it connected to, so two
// sites on one server would share entries, and a site that moved would miss its own. Images
// are kept here under the address the page named instead, in the same disk cache.
bool RemoteImageFetch::takeFromCache(const QUrl &url)
{
    QAbstractNetworkCache *cache = m_loader ? m_loader->m_network->cache() : nullptr;
    if (!cache)
        return false;
    const std::unique_ptr<QIODevice> data(cache->data(url));
    if (!data ||
        cache->metaData(url).attributes().value(QNetworkRequest::HttpStatusCodeAttribute).toInt() !=
            200)
        return false;
    QByteArray bytes = data->read(m_loader->m_maxBytes + 1);
    if (bytes.size() > m_loader->m_maxBytes)
        return false;
    m_fromCache = true;
    // Reported from the event loop, as a fetch always is.
    QMetaObject::invokeMethod(
        this, [this, bytes] { finish(bytes, {}); }, Qt::QueuedConnection);
    return true;
}

void RemoteImageFetch::keepInCache(const QByteArray &contentType)
{
    QAbstractNetworkCache *cache = m_loader ? m_loader->m_network->cache() : nullptr;
    if (!cache)
        return;
    QNetworkCacheMetaData meta;
    meta.setUrl(m_hopUrl);
    meta.setSaveToDisk(true);
    if (!contentType.isEmpty())
        meta.setRawHeaders({{"Content-Type", contentType}});
    meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200}});
    if (QIODevice *device = cache->prepare(meta)) {
        device->write(m_bytes);
        cache->insert(device);
    }
}

void RemoteImageFetch::dropReply()
{
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void RemoteImageFetch::abort()
{
    m_done = true;
    m_deadline.stop();
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    dropReply();
    deleteLater();
}

void RemoteImageFetch::finish(const QByteArray &bytes, const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    dropReply();
    emit finished(bytes, error);
    deleteLater();
}

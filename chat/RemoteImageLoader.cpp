#include "chat/RemoteImageLoader.h"

#include <QDir>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>

namespace {
bool loopbackAllowed = false; // set by tests before any fetch

bool isLoopbackAllowed(const QHostAddress &address)
{
    return loopbackAllowed && address.isLoopback();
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

bool RemoteImageLoader::isPublic(const QHostAddress &address)
{
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() ||
        address.isMulticast() || address.isBroadcast() || address.isUniqueLocalUnicast() ||
        address.isSiteLocal())
        return false;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4-mapped IPv6 address
    if (isV4) {
        const auto in = [v4](quint32 net, int bits) {
            return (v4 >> (32 - bits)) == (net >> (32 - bits));
        };
        return !(in(0x00000000, 8)      // "this network", 0.0.0.0
                 || in(0x0A000000, 8)   // 10/8
                 || in(0x7F000000, 8)   // loopback
                 || in(0xA9FE0000, 16)  // link-local
                 || in(0xAC100000, 12)  // 172.16/12
                 || in(0xC0A80000, 16)  // 192.168/16
                 || in(0x64400000, 10)  // shared address space (carrier NAT)
                 || in(0xE0000000, 4)   // multicast
                 || in(0xF0000000, 4)); // reserved and broadcast
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    // fc00::/7 unique local, fe80::/10 link-local, ff00::/8 multicast, :: unspecified.
    if ((v6[0] & 0xfe) == 0xfc || (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) || v6[0] == 0xff)
        return false;
    return !(address == QHostAddress(QHostAddress::AnyIPv6));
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
    if (http && !(loopbackAllowed && isLiteral && literal.isLoopback()))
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
    // The host is resolved here and every address it has must be public; a name that also
    // resolves to a local address is refused rather than guessed about.
    m_lookupId = QHostInfo::lookupHost(url.host(), this, [this, url](const QHostInfo &info) {
        m_lookupId = -1;
        if (m_done)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return finish({}, QStringLiteral("The image's host was not found"));
        for (const QHostAddress &address : info.addresses())
            if (!RemoteImageLoader::isPublic(address) && !isLoopbackAllowed(address))
                return finish({}, QStringLiteral("Images from local addresses are not shown"));
        request(url);
    });
}

void RemoteImageFetch::request(const QUrl &url)
{
    if (!m_loader)
        return finish({}, QStringLiteral("The image could not be loaded"));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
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
    const bool cached = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (m_loader)
        m_bytes += reply->read(m_loader->m_maxBytes + 1 - m_bytes.size());
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QUrl from = reply->url();
    dropReply();
    if (status >= 300 && status < 400 && location.isValid()) {
        if (++m_redirects > RemoteImageLoader::maxRedirects)
            return finish({}, QStringLiteral("The image's address redirects too often"));
        return hop(from.resolved(location));
    }
    if (error != QNetworkReply::NoError)
        return finish({}, errorText);
    if (m_loader && m_bytes.size() > m_loader->m_maxBytes)
        return finish({}, QStringLiteral("The image is too large (over %1 MB)")
                              .arg(m_loader->m_maxBytes / 1024 / 1024));
    m_fromCache = cached;
    finish(std::exchange(m_bytes, {}), {});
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

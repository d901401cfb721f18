#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QHostInfo;
class QNetworkAccessManager;
class QNetworkReply;
class RemoteImageFetch;
class RemoteImagePolicy;

// Fetches images named by addresses that come from outside (markdown answers, a browser's
// drag): https only, never from a loopback, private, link-local, unspecified, multicast or
// reserved address (nor an IPv6 address that carries such an IPv4 one), checked on the resolved
// address of every hop (redirects are followed here, one by one), within a time limit and a
// size cap, through a small disk cache. Each hop connects to the very address that was checked,
// so a name that resolves otherwise the second time is never asked again. Lives on the GUI
// thread; the bytes are handed back undecoded. Which answer images load without a click is the
// policy's to say; the loader only carries it to the views that show them.
class RemoteImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int defaultTimeoutMs = 10'000;
    static constexpr int maxRedirects = 5;
    static constexpr qint64 cacheBytes = 32 * 1024 * 1024;

    // Where the app's loader caches: "images" in the app's cache folder (empty when there
    // is none).
    static QString appCacheDirectory();
    // A loader caching in `cacheDirectory` (no disk cache when empty).
    explicit RemoteImageLoader(const QString &cacheDirectory, QObject *parent = nullptr);

    // Which answer images load without a click; none until set (then every one waits).
    void setPolicy(RemoteImagePolicy *policy) { m_policy = policy; }
    RemoteImagePolicy *policy() const { return m_policy; }

    // Starts a fetch; the job reports once through RemoteImageFetch::finished and then
    // deletes itself (later, on the event loop).
    RemoteImageFetch *fetch(const QUrl &url);

    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    qint64 maxBytes() const { return m_maxBytes; }

    // Why this address is not fetched at all, judged on its text (scheme, host); empty when
    // it may be tried. Addresses are checked again once resolved.
    static QString addressRefusal(const QUrl &url);
    // Whether an address is one of the open internet's.
    static bool isPublic(const QHostAddress &address);
    // Tests only: lets plain http to loopback addresses through, so that a loopback server
    // can stand in for the web. Nothing in the app calls it.
    static void setLoopbackAllowedForTests(bool allowed);
    // Tests only: answers lookups of `host` with `addresses` (none: asks the resolver again),
    // as a name server would; with loopback allowed, plain http to such a host goes through.
    static void setHostForTests(const QString &host, const QList<QHostAddress> &addresses);

private:
    friend class RemoteImageFetch;
    QNetworkAccessManager *m_network;
    RemoteImagePolicy *m_policy = nullptr;
    int m_timeoutMs = defaultTimeoutMs;
    qint64 m_maxBytes = defaultMaxBytes;
};

// One fetch in progress.
class RemoteImageFetch : public QObject {
    Q_OBJECT
public:
    QUrl url() const { return m_url; }
    // Whether the bytes came from the disk cache.
    bool fromCache() const { return m_fromCache; }
    // Stops the fetch; `finished` is not emitted.
    void abort();

signals:
    // `error` is empty when `bytes` were fetched, else a short reason meant for the user.
    void finished(const QByteArray &bytes, const QString &error);

private:
    friend class RemoteImageLoader;
    RemoteImageFetch(RemoteImageLoader *loader, const QUrl &url);
    void hop(const QUrl &url);
    void lookedUp(const QHostInfo &info);
    // Asks the next of the checked addresses for the hop's address.
    void request();
    void replyFinished();
    bool takeFromCache(const QUrl &url);
    void keepInCache(const QByteArray &contentType);
    void finish(const QByteArray &bytes, const QString &error);
    void dropReply();

    QPointer<RemoteImageLoader> m_loader;
    QUrl m_url;
    QUrl m_hopUrl;                   // the address of this hop, as the page named it
    QList<QHostAddress> m_addresses; // its host's addresses, checked, in the order tried
    QPointer<QNetworkReply> m_reply;
    QByteArray m_bytes;
    QTimer m_deadline;
    int m_redirects = 0;
    int m_lookupId = -1;
    bool m_fromCache = false;
    bool m_done = false;
};

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class RemoteImageFetch;

// Fetches images named by addresses that come from outside (markdown answers, a browser's
// drag): https only, never from a loopback, private, link-local, unspecified or multicast
// address, checked on the resolved address of every hop (redirects are followed here, one
// by one), within a time limit and a size cap, through a small disk cache. Lives on the GUI
// thread; the bytes are handed back undecoded.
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

private:
    friend class RemoteImageFetch;
    QNetworkAccessManager *m_network;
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
    void request(const QUrl &url);
    void replyFinished();
    void finish(const QByteArray &bytes, const QString &error);
    void dropReply();

    QPointer<RemoteImageLoader> m_loader;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_bytes;
    QTimer m_deadline;
    int m_redirects = 0;
    int m_lookupId = -1;
    bool m_fromCache = false;
    bool m_done = false;
};

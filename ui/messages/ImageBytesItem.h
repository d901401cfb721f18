#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqml.h>

class RemoteImageFetch;
class RemoteImageLoader;
class RemoteImagePolicy;

// Draws an image fitted into the item with its aspect ratio kept. The image comes from
// attachment bytes, from a decoded image, or from a web address (markdown images, fetched by
// the RemoteImageLoader its window holds as `imageLoader`, under the loader's rules). Bytes are
// decoded off the GUI thread, within SafeImageDecoder's bounds and at the size they are shown
// (`decodeSize`); decoded images with a `cacheKey` are kept in a small cache shared by all items,
// so rows scrolled back into view or drawn again do not decode again. A web image whose host
// the loader's policy does not trust waits for a click (WaitingForClick) before anything is
// asked of the network, its host included: the address may carry the chat out with it.
class ImageBytesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    // The host a web image would come from, as the placeholder names it (ASCII: an
    // international name is shown as it is resolved, so a look-alike shows as one).
    Q_PROPERTY(QString sourceHost READ sourceHost NOTIFY sourceChanged)
    // Names the bytes (an attachment's id) for the cache; empty keeps them out of it.
    Q_PROPERTY(QString cacheKey READ cacheKey WRITE setCacheKey NOTIFY cacheKeyChanged)
    // The box the picture is shown in, in points; the image is decoded to fit it. An empty
    // size decodes the full image.
    Q_PROPERTY(QSizeF decodeSize READ decodeSize WRITE setDecodeSize NOTIFY decodeSizeChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    // The image's own size, whatever size it was decoded at.
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    enum class Status { Null, Loading, Ready, Error, WaitingForClick };
    Q_ENUM(Status)

    explicit ImageBytesItem(QQuickItem *parent = nullptr);
    ~ImageBytesItem() override;

    QByteArray bytes() const { return m_data; }
    void setBytes(const QByteArray &bytes);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QString sourceHost() const { return m_source.host(QUrl::FullyEncoded); }
    QString cacheKey() const { return m_cacheKey; }
    void setCacheKey(const QString &key);
    QSizeF decodeSize() const { return m_decodeSize; }
    void setDecodeSize(QSizeF size);
    Status status() const { return m_status; }
    QString errorString() const { return m_error; }
    QSize sourceSize() const { return m_sourceSize; }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

    // The user's click on a waiting web image: loads it, and `always` trusts its host from now
    // on (images of that host waiting elsewhere load too).
    Q_INVOKABLE void load(bool always = false);

    // Drops every decoded image kept; for tests that count decodes.
    static void clearCache();
    // How many decodes have been started since the process began.
    static int decodeCount();

signals:
    void bytesChanged();
    void imageChanged();
    void sourceChanged();
    void cacheKeyChanged();
    void decodeSizeChanged();
    void statusChanged();
    void radiusChanged();

private:
    // Loads the picture again from `source` or `bytes`, once the item is complete.
    void reload();
    void decode(const QByteArray &bytes, const QString &key);
    void setStatus(Status status, const QString &error = {});
    void showImage(const QImage &image, QSize sourceSize);
    void abortDownload();
    // The loader of the window the item is shown in, if any yet.
    RemoteImageLoader *imageLoader() const;
    // Loads a waiting web image once the policy lets it (its host became trusted).
    void policyChanged();

    QByteArray m_data;
    QImage m_image;
    QSize m_sourceSize;
    QUrl m_source;
    QString m_cacheKey;
    QSizeF m_decodeSize;
    Status m_status = Status::Null;
    QString m_error;
    QPointer<RemoteImageFetch> m_fetch;
    QPointer<RemoteImagePolicy> m_policy; // watched while a web image waits for a click
    QUrl m_clicked; // the web image the user let load, where there is no policy to remember it
    bool m_waitingForLoader = false; // a web image waits for a window with a loader
    // Tells the result of the latest decode from those of earlier ones still running.
    quint64 m_generation = 0;
    qreal m_radius = 0;
};

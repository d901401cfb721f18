/*
 * Gives a Quick item one picture to paint. Setters store their input and call reload(), which
 * prefers a web source over bytes and ends in decode(), directly for bytes or after a finished
 * fetch. Decoding runs on a pool thread and its result returns to the item's thread, where it is
 * cached and shown. Each new load raises m_generation, so a result that arrives late for older
 * input is dropped.
 */
#include "ImageBytesItem.h"

#include "SafeImageDecoder.h"
#include "chat/RemoteImageLoader.h"
#include "chat/RemoteImagePolicy.h"

#include <QCache>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// The source size is kept with the image because a cache hit skips the decoder that reports it.
struct Decoded {
    QImage image;
    QSize sourceSize;
};

// Decoded images by key and size, used on the GUI thread only. Bounded by kilobytes: a
// screenful of thumbnails and answer images, not a whole history.
QCache<QString, Decoded> &decodedCache()
{
    static QCache<QString, Decoded> cache(48 * 1024);
    return cache;
}

// Raised on the GUI thread before the worker starts, so a plain int needs no lock.
int decodes = 0;
} // namespace

ImageBytesItem::ImageBytesItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

ImageBytesItem::~ImageBytesItem()
{
    abortDownload();
}

void ImageBytesItem::clearCache()
{
    decodedCache().clear();
}

int ImageBytesItem::decodeCount()
{
    return decodes;
}

void ImageBytesItem::setBytes(const QByteArray &bytes)
{
    // Equal bytes pass while the status is Null: clearing the source leaves the item blank, and
    // setting the same bytes again then draws them.
    if (bytes == m_data && m_status != Status::Null)
        return;
    m_data = bytes;
    emit bytesChanged();
    reload();
}

void ImageBytesItem::setCacheKey(const QString &key)
{
    if (key == m_cacheKey)
        return;
    m_cacheKey = key;
    emit cacheKeyChanged();
}

void ImageBytesItem::setDecodeSize(QSizeF size)
{
    if (size == m_decodeSize)
        return;
    m_decodeSize = size;
    emit decodeSizeChanged();
    reload();
}

void ImageBytesItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // The key and the size are known by now, whatever order QML set them in.
    reload();
}

RemoteImageLoader *ImageBytesItem::imageLoader() const
{
    QQuickWindow *shownIn = window();
    return shownIn ? qobject_cast<RemoteImageLoader *>(
                         shownIn->property("imageLoader").value<QObject *>())
                   : nullptr;
}

void ImageBytesItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // A web image that found no loader is tried again when the item enters a window.
    if (change == ItemSceneChange && value.window && m_waitingForLoader)
        reload();
}

void ImageBytesItem::reload()
{
    if (!isComponentComplete())
        return;
    abortDownload();
    // A decode still running for the earlier input can no longer land.
    ++m_generation;
    m_waitingForLoader = false;
    if (!m_source.isEmpty()) {
        // The old picture goes first, so it never stands under a new address that is refused or
        // waiting.
        showImage({}, {});
        if (const QString refusal = RemoteImageLoader::addressRefusal(m_source); !refusal.isEmpty())
            return setStatus(Status::Error, refusal);
        setStatus(Status::Loading);
        RemoteImageLoader *loader = imageLoader();
        m_waitingForLoader = !loader;
        if (!loader)
            return;
        RemoteImagePolicy *policy = loader->policy();
        // Only one policy is watched at a time; without the disconnect, an earlier one could still
        // trigger reloads.
        if (policy != m_policy) {
            if (m_policy)
                m_policy->disconnect(this);
            m_policy = policy;
            if (policy)
                connect(policy, &RemoteImagePolicy::changed, this, &ImageBytesItem::policyChanged);
        }
        // With no policy, nothing is fetched until load() has recorded this exact address in
        // m_clicked.
        if (m_clicked != m_source && !(policy && policy->mayFetch(m_source)))
            return setStatus(Status::WaitingForClick);
        m_fetch = loader->fetch(m_source);
        connect(m_fetch, &RemoteImageFetch::finished, this,
                [this, key = m_source.toString()](const QByteArray &bytes, const QString &error) {
                    m_fetch = nullptr;
                    if (!error.isEmpty())
                        return setStatus(Status::Error, error);
                    decode(bytes, key);
                });
        return;
    }
    if (m_data.isEmpty() && m_status == Status::Null)
        return;
    decode(m_data,
           m_cacheKey.isEmpty() ? QString() : m_cacheKey + u'/' + QString::number(m_data.size()));
}

void ImageBytesItem::load(bool always)
{
    if (m_status != Status::WaitingForClick)
        return;
    // Set before any reload, since reload() compares it with the source to let the fetch through.
    m_clicked = m_source;
    if (m_policy) {
        m_policy->allowOnce(m_source);
        // Kept or not, the image the user asked for loads now.
        if (always)
            m_policy->trust(m_source.host());
    }
    // A change signalled by the policy above may already have reloaded through policyChanged();
    // checking again avoids a second fetch.
    if (m_status == Status::WaitingForClick)
        reload();
}

void ImageBytesItem::policyChanged()
{
    if (m_status == Status::WaitingForClick && m_policy && m_policy->mayFetch(m_source))
        reload();
}

void ImageBytesItem::setImage(const QImage &image)
{
    ++m_generation;
    showImage(image, image.size());
    setStatus(image.isNull() ? Status::Null : Status::Ready);
}

void ImageBytesItem::showImage(const QImage &image, QSize sourceSize)
{
    m_image = image;
    m_sourceSize = sourceSize;
    emit imageChanged();
    update();
}

void ImageBytesItem::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    if (source.isEmpty()) {
        abortDownload();
        ++m_generation;
        showImage({}, {});
        return setStatus(Status::Null);
    }
    reload();
}

void ImageBytesItem::abortDownload()
{
    if (RemoteImageFetch *fetch = m_fetch) {
        m_fetch = nullptr;
        // Disconnecting before abort() keeps a finished signal sent by the abort from showing an
        // error for a dropped load.
        fetch->disconnect(this);
        fetch->abort();
    }
}

void ImageBytesItem::decode(const QByteArray &bytes, const QString &key)
{
    const qreal ratio =
        window() ? window()->effectiveDevicePixelRatio() : qGuiApp->devicePixelRatio();
    // The box is in device pixels: a decodeSize of 100 by 50 at ratio 2 gives 200 by 100, and 1200
    // bytes keyed "a" are cached as "a/1200@200x100".
    const QSize box = m_decodeSize.isEmpty() ? QSize() : (m_decodeSize * ratio).toSize();
    const QString cacheId = key.isEmpty() ? QString()
                                          : key + u'@' + QString::number(box.width()) + u'x' +
                                                QString::number(box.height());
    const quint64 generation = ++m_generation;
    if (const Decoded *hit = cacheId.isEmpty() ? nullptr : decodedCache().object(cacheId)) {
        showImage(hit->image, hit->sourceSize);
        return setStatus(Status::Ready);
    }
    // When bytes are replaced, the previous picture stays visible until the new one is decoded.
    setStatus(Status::Loading);
    ++decodes;
    // The worker gets copies and never touches the item; passing `this` to then() brings the
    // result back to the item's thread, or drops it if the item is gone.
    QtConcurrent::run([bytes, box] {
        Decoded result;
        QString error;
        result.image = SafeImageDecoder::decode(bytes, &error, box, &result.sourceSize);
        return std::make_pair(result, error);
    }).then(this, [this, generation, cacheId](const std::pair<Decoded, QString> &done) {
        if (generation != m_generation)
            return;
        const auto &[result, error] = done;
        if (result.image.isNull()) {
            showImage({}, {});
            return setStatus(Status::Error, error);
        }
        // The cache owns the new entry and may delete it at once if it is too large, so the local
        // result is what gets shown. The cost is in kilobytes, at least 1 so that tiny images
        // count too.
        if (!cacheId.isEmpty())
            decodedCache().insert(cacheId, new Decoded(result),
                                  std::max<qsizetype>(1, result.image.sizeInBytes() / 1024));
        showImage(result.image, result.sourceSize);
        setStatus(Status::Ready);
    });
}

void ImageBytesItem::setStatus(Status status, const QString &error)
{
    if (status == m_status && error == m_error)
        return;
    m_status = status;
    m_error = error;
    emit statusChanged();
}

void ImageBytesItem::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ImageBytesItem::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QSizeF size = m_image.size();
    size.scale(width(), height(), Qt::KeepAspectRatio);
    // Centres the fitted image: 400 by 200 in a 100 by 100 item is drawn 100 by 50 at (0, 25).
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        // The corners follow the drawn picture, not the item, whose empty margins would otherwise
        // take the rounding.
        clip.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(target, m_image);
}

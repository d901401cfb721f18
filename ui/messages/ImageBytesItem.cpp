#include "ImageBytesItem.h"

#include "MarkdownParser.h"
#include "SafeImageDecoder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

namespace {
QNetworkAccessManager *network()
{
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager;
        // Redirects may not leave https for http, nor http(s) for another scheme.
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return manager;
}
} // namespace

ImageBytesItem::ImageBytesItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

ImageBytesItem::~ImageBytesItem()
{
    abortDownload();
}

void ImageBytesItem::setBytes(const QByteArray &bytes)
{
    if (bytes == m_data && m_status != Status::Null)
        return;
    m_data = bytes;
    emit bytesChanged();
    decode(bytes);
}

void ImageBytesItem::setImage(const QImage &image)
{
    m_image = image;
    setStatus(image.isNull() ? Status::Null : Status::Ready);
    emit imageChanged();
    update();
}

void ImageBytesItem::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    abortDownload();
    m_image = QImage();
    emit imageChanged();
    update();
    if (source.isEmpty())
        return setStatus(Status::Null);
    if (!MarkdownParser::isWebUrl(source.toString()))
        return setStatus(Status::Error, QStringLiteral("Only web images are shown"));

    setStatus(Status::Loading);
    m_download.clear();
    QNetworkRequest request(source);
    request.setMaximumRedirectsAllowed(5);
    m_reply = network()->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_download += m_reply->readAll();
        if (m_download.size() > SafeImageDecoder::maxBytes) {
            abortDownload();
            setStatus(Status::Error, QStringLiteral("Image too large"));
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *reply = m_reply;
        if (!reply)
            return;
        m_reply = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return setStatus(Status::Error, reply->errorString());
        m_download += reply->readAll();
        if (m_download.size() > SafeImageDecoder::maxBytes)
            return setStatus(Status::Error, QStringLiteral("Image too large"));
        decode(std::exchange(m_download, {}));
    });
}

void ImageBytesItem::abortDownload()
{
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_download.clear();
}

void ImageBytesItem::decode(const QByteArray &bytes)
{
    QString error;
    m_image = SafeImageDecoder::decode(bytes, &error);
    emit imageChanged();
    setStatus(m_image.isNull() ? Status::Error : Status::Ready, error);
    update();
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
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(target, m_image);
}

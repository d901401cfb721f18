#include "ui/chat/DataImage.h"

#include "ui/imageviewer/SafeImageDecoder.h"

#include <QPainter>
#include <QPainterPath>

DataImage::DataImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QImage DataImage::decode(const QByteArray &data, int maxSide)
{
    // Thumbnails never need the full picture: the decoder decodes small when the format
    // allows it, within the same bounds as every other image shown.
    return SafeImageDecoder::decode(data, nullptr, maxSide);
}

void DataImage::setData(const QByteArray &data)
{
    if (data == m_data)
        return;
    m_data = data;
    m_image = decode(data, 512);
    emit dataChanged();
    update();
}

void DataImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void DataImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // The part of the image with the item's aspect ratio, centred.
    const QSizeF shown = size().scaled(m_image.size(), Qt::KeepAspectRatio);
    const QRectF source((m_image.width() - shown.width()) / 2,
                        (m_image.height() - shown.height()) / 2, shown.width(), shown.height());
    const QRectF target(QPointF(0, 0), size());
    painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(target, m_image, source);
}

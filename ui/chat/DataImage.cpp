#include "ui/chat/DataImage.h"

#include "ui/messages/SafeImageDecoder.h"

#include <QPainter>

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

void DataImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

/*
 * Turns encoded image bytes into a QImage under limits on byte size, pixel count and side length.
 * The cheap checks run first: the byte count, then the size read from the header, and only then
 * the full decode.
 */
#include "SafeImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

QImage SafeImageDecoder::decode(const QByteArray &bytes, QString *error, int maxSide)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return QImage();
    };
    if (bytes.isEmpty())
        return fail(QStringLiteral("No image data"));
    if (bytes.size() > maxBytes)
        return fail(QStringLiteral("Image larger than %1 MB").arg(maxBytes / 1024 / 1024));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels)
        return fail(QStringLiteral("Image of %1 x %2 pixels is too large")
                        .arg(size.width())
                        .arg(size.height()));
    // Four bytes per pixel, in megabytes; the added 1 makes up for the integer division rounding
    // down.
    reader.setAllocationLimit(int(maxPixels * 4 / 1024 / 1024) + 1);
    const bool bounded = maxSide > 0;
    // Scaling during the read avoids building the full image first. The check after the read
    // covers formats whose size is not known beforehand.
    if (bounded && size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return fail(reader.errorString());
    if (bounded && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

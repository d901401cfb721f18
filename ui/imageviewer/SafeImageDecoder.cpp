/*
 * Checks image bytes in stages, cheapest first: input length, then the size the format reports,
 * then an allocation cap while decoding. A result too large for a given box is scaled down, by the
 * reader if the size is known beforehand, otherwise after decoding. A failure returns a null image
 * and writes the reason to error if one was passed.
 */
#include "SafeImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

QImage SafeImageDecoder::decode(const QByteArray &bytes, QString *error, int maxSide)
{
    return decode(bytes, error, maxSide > 0 ? QSize(maxSide, maxSide) : QSize());
}

QImage SafeImageDecoder::decode(const QByteArray &bytes, QString *error, QSize box,
                                QSize *originalSize)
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
    // A rotation recorded in the file swaps the sides as shown.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? size.transposed() : size;
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels)
        return fail(QStringLiteral("Image of %1 x %2 pixels is too large")
                        .arg(size.width())
                        .arg(size.height()));
    // Backs up the pixel check where no size is reported: 4 bytes for each of 40,000,000 pixels is
    // 152 MB, plus 1 for the remainder. Qt keeps this limit static, so it holds for every reader
    // in the process.
    reader.setAllocationLimit(int(maxPixels * 4 / 1024 / 1024) + 1);
    const bool bounded = !box.isEmpty();
    if (bounded && size.isValid() &&
        (shown.width() > box.width() || shown.height() > box.height())) {
        // The reader scales before it rotates, so the size goes back to file orientation: 4000 x
        // 3000 turned, in a 1000 box, is 750 x 1000 as shown and 1000 x 750 here.
        const QSize scaled = shown.scaled(box, Qt::KeepAspectRatio);
        reader.setScaledSize(turned ? scaled.transposed() : scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return fail(reader.errorString());
    if (originalSize)
        *originalSize = size.isValid() ? shown : image.size();
    if (bounded && (image.width() > box.width() || image.height() > box.height()))
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

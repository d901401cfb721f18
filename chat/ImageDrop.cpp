#include "chat/ImageDrop.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

namespace ImageDrop {

bool isImage(const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

QString firstImageFile(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable())
            continue;
        // Only the header is read here; the file itself is read in the background.
        if (!QImageReader::imageFormat(path).isEmpty())
            return path;
    }
    return {};
}

QByteArray imageBytes(const QMimeData *mime)
{
    if (!mime)
        return {};
    for (const QString &format : mime->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray data = mime->data(format);
        if (isImage(data))
            return data;
    }
    if (mime->hasImage()) {
        // A decoded picture (as from a screenshot tool) has no bytes of its own: store PNG.
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, "PNG"))
                return png;
        }
    }
    return {};
}

} // namespace ImageDrop

#include "chat/ImageDrop.h"

#include "chat/RemoteImageLoader.h"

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

namespace {
// The bytes of the first image/* format whose content is an image; empty when none.
QByteArray encodedImage(const QMimeData *mime)
{
    for (const QString &format : mime->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray data = mime->data(format);
        if (isImage(data))
            return data;
    }
    return {};
}

// A decoded picture (as from a screenshot tool), which has no bytes of its own.
QImage decodedImage(const QMimeData *mime)
{
    return mime->hasImage() ? qvariant_cast<QImage>(mime->imageData()) : QImage();
}
} // namespace

QByteArray imageBytes(const QMimeData *mime)
{
    if (!mime)
        return {};
    if (const QByteArray data = encodedImage(mime); !data.isEmpty())
        return data;
    if (const QImage image = decodedImage(mime); !image.isNull()) {
        // Stored as PNG.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG"))
            return png;
    }
    return {};
}

namespace {
bool isWeb(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

// Firefox writes text/x-moz-url as UTF-16 "address\ntitle"; others as UTF-8.
QUrl mozUrl(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > 64 * 1024)
        return {};
    const bool wide = data.size() % 2 == 0 && data.contains('\0');
    const QString text =
        wide ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()),
                                  data.size() / 2)
             : QString::fromUtf8(data);
    return QUrl(text.section(u'\n', 0, 0).trimmed(), QUrl::StrictMode);
}
} // namespace

QUrl webImageUrl(const QMimeData *mime)
{
    if (!mime)
        return {};
    QList<QUrl> urls = mime->hasUrls() ? mime->urls() : QList<QUrl>();
    // Files dragged from a file manager are judged as files, never by a web address beside.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            return {};
    if (mime->hasFormat(QStringLiteral("text/x-moz-url")))
        urls.append(mozUrl(mime->data(QStringLiteral("text/x-moz-url"))));
    for (const QUrl &url : urls)
        if (url.isValid() && isWeb(url))
            return url;
    return {};
}

bool carriesImage(const QMimeData *mime)
{
    if (!mime)
        return false;
    // The same order as a drop takes them; a decoded picture is not encoded just to look.
    if (!encodedImage(mime).isEmpty() || !decodedImage(mime).isNull() ||
        (mime->hasUrls() && !firstImageFile(mime->urls()).isEmpty()))
        return true;
    const QUrl web = webImageUrl(mime);
    return !web.isEmpty() && RemoteImageLoader::addressRefusal(web).isEmpty();
}

} // namespace ImageDrop

#pragma once

#include <QImage>

// Decodes untrusted image bytes with bounds, so a hostile file cannot exhaust memory:
// at most maxBytes of input and maxPixels of decoded image.
class SafeImageDecoder {
public:
    static constexpr qsizetype maxBytes = 20 * 1024 * 1024;
    static constexpr qint64 maxPixels = 40'000'000;
    // A null image when the bytes are not an image or exceed the bounds. A maxSide above zero
    // bounds the longer side of the result, decoding small where the format allows it.
    static QImage decode(const QByteArray &bytes, QString *error = nullptr, int maxSide = 0);
    // The same, bounded to fit within `box` (aspect ratio kept, never enlarged; an empty box
    // bounds nothing). `originalSize` receives the image's own size.
    static QImage decode(const QByteArray &bytes, QString *error, QSize box,
                         QSize *originalSize = nullptr);
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

// Recognising images in drops by their content, never by a file name or a declared type.
namespace ImageDrop {
// Whether the bytes start like an image format Qt can read.
bool isImage(const QByteArray &data);
// The first local file among the URLs whose content is an image; empty when none is.
QString firstImageFile(const QList<QUrl> &urls);
// The encoded bytes of the first image format the drop carries; empty when none.
QByteArray imageBytes(const QMimeData *mime);
} // namespace ImageDrop

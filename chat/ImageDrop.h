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
// The web address a browser drags with an image (text/uri-list or text/x-moz-url): the
// first http(s) address, when the drag holds no local files. Empty otherwise.
QUrl webImageUrl(const QMimeData *mime);
// Whether a drag carries something a drop would attach: image data, a local image file
// among its URLs, or a web address RemoteImageLoader may fetch. Decided when the drag
// enters, so a drop that would be refused is refused there, with the not-allowed cursor; an
// image over the size limit or a web address that turns out not to be an image still counts
// (the drop says why it is not attached).
bool carriesImage(const QMimeData *mime);
} // namespace ImageDrop

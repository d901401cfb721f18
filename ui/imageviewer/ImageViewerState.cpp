/*
 * Holds the zoom factor and pan offsets of one image, and asks for closing by a signal instead of
 * closing anything itself. Zoom steps, double clicks, drags and shortcuts end in three private
 * setters, which emit only on a change, so bindings are not woken for nothing. A drag is kept
 * apart until its release adds it to the offset.
 */
#include "ImageViewerState.h"

#include <QtMath>
#include <algorithm>

ImageViewerState::ImageViewerState(const QImage &image, QObject *parent)
    : QObject(parent), m_image(image)
{}

QString ImageViewerState::zoomText() const
{
    // Truncated, not rounded: 1.25 shows as 125%.
    return QString::number(qint64(std::trunc(m_zoomScale * 100))) + u'%';
}

void ImageViewerState::zoomIn()
{
    setZoom(std::min(m_zoomScale + zoomStep, maxZoom));
}

void ImageViewerState::zoomOut()
{
    setZoom(std::max(m_zoomScale - zoomStep, minZoom));
    // An exact compare works because steps of 0.25 and the 2.0 of a double click have exact binary
    // values: 1.25 - 0.25 is 1.0.
    if (m_zoomScale == 1.0)
        setOffset({0, 0});
}

void ImageViewerState::resetZoom()
{
    setZoom(1.0);
    setOffset({0, 0});
}

void ImageViewerState::doubleClicked()
{
    if (m_zoomScale > 1.0)
        resetZoom();
    else
        setZoom(2.0);
}

void ImageViewerState::dragChanged(double dx, double dy)
{
    if (m_zoomScale > 1.0)
        setDragOffset({dx, dy});
}

void ImageViewerState::dragEnded(double dx, double dy)
{
    // The translation counts from the drag's start, so only the final one is added: an offset of
    // 10 and a last dx of 30 give 40.
    if (m_zoomScale > 1.0)
        setOffset({m_offset.width() + dx, m_offset.height() + dy});
    setDragOffset({0, 0});
}

bool ImageViewerState::handleKey(int key, int modifiers, const QString &text)
{
    if (key == Qt::Key_Escape) {
        emit closeRequested();
        return true;
    }
    if (!(modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return true;        // the viewer swallows every key; only shortcuts act
    if (key == Qt::Key_W) { // Ctrl+W closes it, as every secondary window
        emit closeRequested();
        return true;
    }
    if (text == u"+" || text == u"=" || key == Qt::Key_Plus || key == Qt::Key_Equal)
        zoomIn();
    else if (text == u"-" || key == Qt::Key_Minus)
        zoomOut();
    else if (text == u"0" || key == Qt::Key_0)
        resetZoom();
    return true;
}

void ImageViewerState::setZoom(double value)
{
    if (value == m_zoomScale)
        return;
    m_zoomScale = value;
    emit zoomScaleChanged();
}

void ImageViewerState::setOffset(QSizeF value)
{
    if (value == m_offset)
        return;
    m_offset = value;
    emit offsetChanged();
}

void ImageViewerState::setDragOffset(QSizeF value)
{
    if (value == m_dragOffset)
        return;
    m_dragOffset = value;
    emit dragOffsetChanged();
}

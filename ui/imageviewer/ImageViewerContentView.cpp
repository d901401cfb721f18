/*
 * Keeps the zoom and pan of one image and turns clicks, drags and key presses into changes of
 * them. Panning has two parts: a live drag offset that follows the pointer, and a settled offset
 * that takes it over on release. Panning needs a zoom above 1.0, and coming back to 1.0 through
 * zoomOut or resetZoom clears the settled offset.
 */
#include "ImageViewerContentView.h"

#include <QtMath>
#include <algorithm>

ImageViewerContentView::ImageViewerContentView(const QImage &image, QObject *parent)
    : QObject(parent), m_image(image)
{}

QString ImageViewerContentView::zoomText() const
{
    return QString::number(qint64(std::trunc(m_zoomScale * 100))) + u'%';
}

void ImageViewerContentView::zoomIn()
{
    setZoom(std::min(m_zoomScale + zoomStep, maxZoom));
}

void ImageViewerContentView::zoomOut()
{
    setZoom(std::max(m_zoomScale - zoomStep, minZoom));
    if (m_zoomScale == 1.0)
        setOffset({0, 0});
}

void ImageViewerContentView::resetZoom()
{
    setZoom(1.0);
    setOffset({0, 0});
}

void ImageViewerContentView::doubleClicked()
{
    if (m_zoomScale > 1.0)
        resetZoom();
    else
        setZoom(2.0);
}

void ImageViewerContentView::dragChanged(double dx, double dy)
{
    if (m_zoomScale > 1.0)
        setDragOffset({dx, dy});
}

void ImageViewerContentView::dragEnded(double dx, double dy)
{
    if (m_zoomScale > 1.0)
        setOffset({m_offset.width() + dx, m_offset.height() + dy});
    // Cleared at any zoom, so a zoom reset in mid-drag leaves no old drag behind.
    setDragOffset({0, 0});
}

bool ImageViewerContentView::handleKey(int key, int modifiers, const QString &text)
{
    // Tested before the modifiers, so Escape closes with or without Ctrl.
    if (key == Qt::Key_Escape) {
        emit closeRequested();
        return true;
    }
    if (!(modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return true; // the viewer swallows every key; only shortcuts act
    // Either the typed text or the key code is enough, since held modifiers can change or empty
    // the text.
    if (text == u"+" || text == u"=" || key == Qt::Key_Plus || key == Qt::Key_Equal)
        zoomIn();
    else if (text == u"-" || key == Qt::Key_Minus)
        zoomOut();
    else if (text == u"0" || key == Qt::Key_0)
        resetZoom();
    return true;
}

void ImageViewerContentView::setZoom(double value)
{
    if (value == m_zoomScale)
        return;
    m_zoomScale = value;
    emit zoomScaleChanged();
}

void ImageViewerContentView::setOffset(QSizeF value)
{
    if (value == m_offset)
        return;
    m_offset = value;
    emit offsetChanged();
}

void ImageViewerContentView::setDragOffset(QSizeF value)
{
    if (value == m_dragOffset)
        return;
    m_dragOffset = value;
    emit dragOffsetChanged();
}

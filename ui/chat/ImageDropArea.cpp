/*
 * Answers an item's drag events and keeps containsDrag in step with them. Entering decides from
 * the composer and the mime data; moves repeat that answer from the flag without looking at the
 * data again; leaving or dropping clears it.
 */
#include "ui/chat/ImageDropArea.h"

#include "chat/ImageDrop.h"

#include <QDropEvent>

ImageDropArea::ImageDropArea(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the item receives no drag events at all.
    setFlag(ItemAcceptsDrops, true);
}

void ImageDropArea::setComposer(ComposerController *composer)
{
    if (composer == m_composer)
        return;
    m_composer = composer;
    emit composerChanged();
}

void ImageDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_composer || !ImageDrop::carriesImage(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setContainsDrag(true);
}

void ImageDropArea::dragMoveEvent(QDragMoveEvent *event)
{
    // The answer given on entering holds for the whole drag.
    if (!m_containsDrag) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ImageDropArea::dragLeaveEvent(QDragLeaveEvent *)
{
    setContainsDrag(false);
}

void ImageDropArea::dropEvent(QDropEvent *event)
{
    // Cleared first, since no leave event follows a drop, whether or not the composer takes it.
    setContainsDrag(false);
    if (!m_composer || !m_composer->onHandleDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ImageDropArea::setContainsDrag(bool value)
{
    if (value == m_containsDrag)
        return;
    m_containsDrag = value;
    emit containsDragChanged();
}

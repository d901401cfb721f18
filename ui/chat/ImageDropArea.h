#pragma once

#include "chat/ChatController.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqml.h>

// The area of the chat window that takes dropped images for the next prompt. The drop rule
// is the chat controller's: a drag is accepted when it enters only if it carries an image
// (ImageDrop::carriesImage), so anything else shows the not-allowed cursor, and the drop
// itself goes to ChatController::onHandleDrop, which attaches the image or says why not.
class ImageDropArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatController *controller READ controller WRITE setController NOTIFY controllerChanged)
    // A drag the controller would take is over the area.
    Q_PROPERTY(bool containsDrag READ containsDrag NOTIFY containsDragChanged)
public:
    explicit ImageDropArea(QQuickItem *parent = nullptr);

    ChatController *controller() const { return m_controller; }
    void setController(ChatController *controller);
    bool containsDrag() const { return m_containsDrag; }

signals:
    void controllerChanged();
    void containsDragChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setContainsDrag(bool value);

    QPointer<ChatController> m_controller;
    bool m_containsDrag = false;
};

#pragma once

#include "chat/ComposerController.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqml.h>

// The area of the chat window that takes dropped images for the next prompt. The drop rule
// is the composer's: a drag is accepted when it enters only if it carries an image
// (ImageDrop::carriesImage), so anything else shows the not-allowed cursor, and the drop
// itself goes to ComposerController::onHandleDrop, which attaches the image or says why not.
class ImageDropArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ComposerController *composer READ composer WRITE setComposer NOTIFY composerChanged)
    // A drag the composer would take is over the area.
    Q_PROPERTY(bool containsDrag READ containsDrag NOTIFY containsDragChanged)
public:
    explicit ImageDropArea(QQuickItem *parent = nullptr);

    ComposerController *composer() const { return m_composer; }
    void setComposer(ComposerController *composer);
    bool containsDrag() const { return m_containsDrag; }

signals:
    void composerChanged();
    void containsDragChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setContainsDrag(bool value);

    QPointer<ComposerController> m_composer;
    bool m_containsDrag = false;
};

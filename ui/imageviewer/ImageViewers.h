#pragma once

#include <QObject>
#include <QtQml/qqml.h>

class QQuickWindow;

// Opens image viewer windows; each call opens a further, independent window.
class ImageViewers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE(<QQuickWindow>)
public:
    explicit ImageViewers(QObject *parent = nullptr) : QObject(parent) {}
    // Decodes the bytes and shows them in a new window, centred and in front. Returns the
    // window (the caller may keep it), or null when the bytes are not an image.
    Q_INVOKABLE QQuickWindow *open(const QByteArray &data);
};

#pragma once

#include <QObject>
#include <QtQml/qqml.h>

// Opens image viewer windows; each call opens a further, independent window.
class ImageViewers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ImageViewers(QObject *parent = nullptr) : QObject(parent) {}
    // Decodes the bytes and shows them in a new window, centred and in front. Returns the
    // window (the caller may keep it), or null when the bytes are not an image.
    Q_INVOKABLE QObject *open(const QByteArray &data);
};

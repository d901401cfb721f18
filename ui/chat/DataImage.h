#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqml.h>

// An image decoded from bytes (an attached image), scaled with its aspect ratio kept to fill
// the item, the overflow cut off, inside corners rounded by `radius`. Bytes that do not decode
// draw nothing and leave `valid` false.
class DataImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY dataChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit DataImage(QQuickItem *parent = nullptr);

    QByteArray data() const { return m_data; }
    void setData(const QByteArray &data);
    bool isValid() const { return !m_image.isNull(); }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

    // Decodes at most `maxSide` pixels on the longer side; a null image for bad bytes and for
    // bytes beyond SafeImageDecoder's bounds.
    static QImage decode(const QByteArray &data, int maxSide);

signals:
    void dataChanged();
    void radiusChanged();

private:
    QByteArray m_data;
    QImage m_image;
    qreal m_radius = 0;
};

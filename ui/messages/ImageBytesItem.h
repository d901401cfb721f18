#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>

class QNetworkReply;

// Draws an image fitted into the item with its aspect ratio kept. The image comes from
// attachment bytes, from a decoded image, or from an http(s) address (markdown images);
// bytes are decoded with SafeImageDecoder's bounds and downloads stop at its byte limit.
class ImageBytesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit ImageBytesItem(QQuickItem *parent = nullptr);
    ~ImageBytesItem() override;

    QByteArray bytes() const { return m_data; }
    void setBytes(const QByteArray &bytes);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    Status status() const { return m_status; }
    QString errorString() const { return m_error; }
    QSize sourceSize() const { return m_image.size(); }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

signals:
    void bytesChanged();
    void imageChanged();
    void sourceChanged();
    void statusChanged();
    void radiusChanged();

private:
    void decode(const QByteArray &bytes);
    void setStatus(Status status, const QString &error = {});
    void abortDownload();

    QByteArray m_data;
    QImage m_image;
    QUrl m_source;
    Status m_status = Status::Null;
    QString m_error;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_download;
    qreal m_radius = 0;
};

#pragma once

#include <QImage>
#include <QObject>
#include <QSizeF>

// Zoom and pan state of one image viewer window, and its keyboard rules.
class ImageViewerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSize imageSize READ imageSize CONSTANT)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY zoomScaleChanged)
    Q_PROPERTY(QSizeF offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(QSizeF dragOffset READ dragOffset NOTIFY dragOffsetChanged)
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY zoomScaleChanged)
    Q_PROPERTY(bool canZoomIn READ canZoomIn NOTIFY zoomScaleChanged)
    Q_PROPERTY(bool canZoomOut READ canZoomOut NOTIFY zoomScaleChanged)
    Q_PROPERTY(double minZoom MEMBER minZoom CONSTANT)
    Q_PROPERTY(double maxZoom MEMBER maxZoom CONSTANT)
    Q_PROPERTY(double zoomStep MEMBER zoomStep CONSTANT)
public:
    static constexpr double minZoom = 0.5;
    static constexpr double maxZoom = 5.0;
    static constexpr double zoomStep = 0.25;
    static constexpr double dragThreshold = 10;

    explicit ImageViewerState(const QImage &image = {}, QObject *parent = nullptr);

    QImage image() const { return m_image; }
    QSize imageSize() const { return m_image.size(); }
    double zoomScale() const { return m_zoomScale; }
    QSizeF offset() const { return m_offset; }
    QSizeF dragOffset() const { return m_dragOffset; }
    QString zoomText() const;
    bool canZoomIn() const { return m_zoomScale < maxZoom; }
    bool canZoomOut() const { return m_zoomScale > minZoom; }

    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void resetZoom();
    Q_INVOKABLE void doubleClicked();
    // A drag in progress (translation from its start) and its release.
    Q_INVOKABLE void dragChanged(double dx, double dy);
    Q_INVOKABLE void dragEnded(double dx, double dy);
    // A key press in the window; returns true when the viewer took it. Escape closes;
    // Ctrl (Command on macOS) with + or = zooms in, - zooms out, 0 resets.
    Q_INVOKABLE bool handleKey(int key, int modifiers, const QString &text);

signals:
    void zoomScaleChanged();
    void offsetChanged();
    void dragOffsetChanged();
    void closeRequested();

private:
    void setZoom(double value);
    void setOffset(QSizeF value);
    void setDragOffset(QSizeF value);

    QImage m_image;
    double m_zoomScale = 1.0;
    QSizeF m_offset{0, 0};
    QSizeF m_dragOffset{0, 0};
};

#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqml.h>

class ImageViewerState;

// The viewer's picture, drawn from the full image at the size it is shown: fitted into the
// item with its aspect ratio kept, scaled by `zoom` about the centre and moved by `pan`.
// Where a screen pixel covers at most one image pixel the pixels are drawn sharp (nearest
// neighbour); below that the picture is drawn from a smoothly halved copy, so a large image
// shrunk to the window neither shimmers nor loses fine lines.
class ViewerImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("ImageViewerState.h")
    // The viewer whose image this draws.
    Q_PROPERTY(ImageViewerState *viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(QPointF pan READ pan WRITE setPan NOTIFY panChanged)
    // Where the picture is drawn, in the item's coordinates.
    Q_PROPERTY(QRectF imageRect READ imageRect NOTIFY imageRectChanged)
    // Screen pixels per image pixel; at 1 or above the pixels are drawn sharp.
    Q_PROPERTY(qreal pixelScale READ pixelScale NOTIFY imageRectChanged)
public:
    explicit ViewerImage(QQuickItem *parent = nullptr);

    ImageViewerState *viewer() const { return m_viewer; }
    void setViewer(ImageViewerState *viewer);
    QImage image() const { return m_image; }
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    QPointF pan() const { return m_pan; }
    void setPan(QPointF pan);
    QRectF imageRect() const;
    qreal pixelScale() const;

signals:
    void viewerChanged();
    void zoomChanged();
    void panChanged();
    void imageRectChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;

private:
    void changed();
    qreal devicePixelRatio() const;

    QPointer<ImageViewerState> m_viewer;
    QImage m_image;
    qreal m_zoom = 1.0;
    QPointF m_pan;
    // m_levels[i] is the image halved i times (m_levels[0] the image itself), made on demand.
    QList<QImage> m_levels;
    int m_level = -1;
    bool m_textureDirty = true;
    bool m_smooth = false;
};

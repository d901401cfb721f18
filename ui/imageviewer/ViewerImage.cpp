/*
 * Draws the viewer's image through the scene graph, from a copy whose resolution suits the size on
 * screen. Changes of viewer, zoom, pan or item size meet in changed(), which schedules two steps:
 * updatePolish picks or builds the copy, then updatePaintNode uploads it if needed and places it.
 * The two share m_level, m_smooth and m_textureDirty, so the polish must run first. Panning, or
 * zooming within one level, moves the node and keeps its texture.
 */
#include "ViewerImage.h"

#include "ImageViewerState.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

ViewerImage::ViewerImage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void ViewerImage::setViewer(ImageViewerState *viewer)
{
    if (viewer == m_viewer)
        return;
    m_viewer = viewer;
    m_image = viewer ? viewer->image() : QImage();
    m_levels = {m_image};
    // No level equals -1, so the next polish marks the texture dirty even if the new image lands
    // on the old level.
    m_level = -1;
    emit viewerChanged();
    changed();
}

void ViewerImage::setZoom(qreal zoom)
{
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
    changed();
}

void ViewerImage::setPan(QPointF pan)
{
    if (pan == m_pan)
        return;
    m_pan = pan;
    emit panChanged();
    changed();
}

QRectF ViewerImage::imageRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    // A 100 x 100 image in an 800 x 600 item fits at 600 x 600; zoom 2 makes it 1200 x 1200, with
    // its top left at (-200, -300) before the pan.
    const QSizeF shown = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
    const QPointF centre = QPointF(width() / 2, height() / 2) + m_pan;
    return {centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(),
            shown.height()};
}

qreal ViewerImage::pixelScale() const
{
    if (m_image.isNull())
        return 0;
    return imageRect().width() * devicePixelRatio() / m_image.width();
}

qreal ViewerImage::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

void ViewerImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        changed();
}

void ViewerImage::changed()
{
    emit imageRectChanged();
    polish();
    update();
}

void ViewerImage::updatePolish()
{
    // The copy to draw from: the full image when it is magnified, else the smallest halving
    // still at least as large as the picture on screen. Halving is done here, on the GUI
    // thread, once per level: each level is a quarter of the one before.
    const qreal scale = pixelScale();
    m_smooth = scale < 1.0;
    // At a scale of 0.2, log2(5) is about 2.3, which gives level 2: a quarter-size copy, still
    // above 0.2.
    int level = 0;
    if (m_smooth && scale > 0)
        level = std::max(0, int(std::floor(std::log2(1.0 / scale))));
    while (level > 0 && (m_image.width() >> level) < 1)
        --level;
    while (m_levels.size() <= level) {
        const QImage &last = m_levels.constLast();
        m_levels.append(last.scaled(std::max(1, last.width() / 2), std::max(1, last.height() / 2),
                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (level != m_level) {
        m_level = level;
        m_textureDirty = true;
    }
}

QSGNode *ViewerImage::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QRectF target = imageRect();
    if (m_image.isNull() || target.isEmpty() || m_level < 0) {
        delete oldNode;
        m_textureDirty = true;
        return nullptr;
    }
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (!node) {
        node = window()->createImageNode();
        // The node frees its texture when another replaces it or the node is deleted.
        node->setOwnsTexture(true);
        m_textureDirty = true;
    }
    if (m_textureDirty) {
        node->setTexture(window()->createTextureFromImage(m_levels.at(m_level)));
        m_textureDirty = false;
    }
    // Set on each pass, since it can change while the level stays 0: a scale of 0.8 is smooth, 1.5
    // is sharp.
    node->setFiltering(m_smooth ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setRect(target);
    node->setSourceRect(QRectF(QPointF(0, 0), node->texture()->textureSize()));
    return node;
}

/*
 * Draws a named SVG symbol in one colour, as a centred square with the item's shorter side. The
 * name leads through Icons::pathFor to a cached renderer, which isValid() and paint() both
 * consult. The setters store a value, signal the change and ask for a repaint; the drawing itself
 * happens in paint(), by way of an offscreen image.
 */
#include "ui/controls/SymbolIcon.h"

#include "ui/controls/Icons.h"

#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtMath>

namespace {
// Renderers are shared: the same few symbols are drawn in many rows.
QSvgRenderer *rendererFor(const QString &name)
{
    static QHash<QString, QSvgRenderer *> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return *it;
    QSvgRenderer *renderer = nullptr;
    const QString path = Icons::pathFor(name);
    if (!path.isEmpty()) {
        renderer = new QSvgRenderer(path);
        if (!renderer->isValid()) {
            delete renderer;
            renderer = nullptr;
        }
    }
    // A null is stored too, so a name with no usable icon is looked up once and stays without one
    // for the rest of the run.
    cache.insert(name, renderer);
    return renderer;
}
} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void SymbolIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolIcon::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
    update();
}

bool SymbolIcon::isValid() const
{
    return rendererFor(m_name) != nullptr;
}

void SymbolIcon::paint(QPainter *painter)
{
    QSvgRenderer *renderer = rendererFor(m_name);
    if (!renderer)
        return;
    const qreal side = qMin(width(), height());
    if (side <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up to whole device pixels so that no edge is cut: a side of 15 at a ratio of 1.5
    // needs 22.5 pixels and gets 23.
    QImage image(QSize(qCeil(side * dpr), qCeil(side * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // A separate image keeps SourceIn from recolouring what the item's painter already holds;
        // the block ends this painter before the image is drawn.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer->render(&p, QRectF(0, 0, side, side));
        // Symbolic icons are drawn in one colour: keep the shape, take our colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, side, side), m_color);
    }
    painter->drawImage(QPointF((width() - side) / 2, (height() - side) / 2), image);
}

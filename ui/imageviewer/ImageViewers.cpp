/*
 * Turns image bytes into a viewer window: decodes them at full size, makes the state object,
 * builds the QML window around it, then ties their lifetimes together and shows the window. The
 * state belongs to the window once that exists, and hiding the window destroys both. Nothing is
 * stored here, so each window stands on its own.
 */
#include "ImageViewers.h"

#include "ImageViewerState.h"
#include "SafeImageDecoder.h"
#include "ui/state/UiLog.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

QQuickWindow *ImageViewers::open(const QByteArray &data)
{
    QQmlEngine *engine = qmlEngine(this);
    const QImage image = SafeImageDecoder::decode(data);
    if (!engine || image.isNull())
        return nullptr;
    auto *viewer = new ImageViewerState(image);
    QQmlComponent component(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavix/imageviewer/ImageViewerWindow.qml")));
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("viewer"), QVariant::fromValue(viewer)}});
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCWarning(lcUi, "Image viewer could not be created: %s",
                  qPrintable(component.errorString()));
        // The state has no parent yet, so both are deleted by hand; object may be null.
        delete object;
        delete viewer;
        return nullptr;
    }
    viewer->setParent(window);
    // Without this the QML engine could garbage-collect the parentless window returned to script.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    connect(viewer, &ImageViewerState::closeRequested, window, &QWindow::close);
    // A closed viewer is gone for good; each click opens a fresh one.
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible)
            window->deleteLater();
    });
    if (QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->requestActivate();
    return window;
}

/*
 * Gives a window one of two sizes, a fixed 920×800 for login or a resizable 1300×800, and centres
 * it on its screen. Setting the flag moves nothing by itself; update() queues apply() for the next
 * turn of the event loop.
 */
#include "app/WindowDelegate.h"

#include <QScreen>
#include <QTimer>
#include <QWindow>

WindowDelegate::WindowDelegate(QObject *parent) : QObject(parent) {}

void WindowDelegate::setIsLoginView(bool value)
{
    if (value == m_isLoginView)
        return;
    m_isLoginView = value;
    emit isLoginViewChanged();
}

QSize WindowDelegate::sizeFor(bool loginView)
{
    return loginView ? QSize(920, 800) : QSize(1300, 800);
}

void WindowDelegate::update()
{
    QTimer::singleShot(0, this, &WindowDelegate::apply);
}

void WindowDelegate::apply()
{
    QWindow *window = m_window;
    if (!window)
        return;
    const QSize size = sizeFor(m_isLoginView);
    if (m_isLoginView) {
        // Not resizable: the only size a drag may propose is the current one.
        window->setMinimumSize(size);
        window->setMaximumSize(size);
    } else {
        // Lifts the limits of the login shape first; the resize below would otherwise stay held at
        // 920×800.
        window->setMinimumSize(QSize(0, 0));
        window->setMaximumSize(QSize(16777215, 16777215));
    }
    window->resize(size);
    if (QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // A free area of 1920×1080 at the origin has its centre at (959, 539), which puts the
        // larger shape at (309, 139).
        window->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window->requestUpdate();
    emit applied();
}

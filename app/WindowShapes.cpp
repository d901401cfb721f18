#include "app/WindowShapes.h"

#include <QScreen>
#include <QTimer>
#include <QWindow>

WindowShapes::WindowShapes(QObject *parent) : QObject(parent) {}

void WindowShapes::setIsLoginView(bool value)
{
    if (value == m_isLoginView)
        return;
    m_isLoginView = value;
    emit isLoginViewChanged();
}

QSize WindowShapes::sizeFor(bool loginView)
{
    return loginView ? QSize(920, 800) : QSize(1300, 800);
}

void WindowShapes::update()
{
    QTimer::singleShot(0, this, &WindowShapes::apply);
}

void WindowShapes::apply()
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
        window->setMinimumSize(QSize(0, 0));
        window->setMaximumSize(QSize(16777215, 16777215));
    }
    window->resize(size);
    // At the size asked for: the window may learn its new size from the display only later.
    centre(window, size);
    window->requestUpdate();
    emit applied();
}

void WindowShapes::centre()
{
    if (m_window)
        centre(m_window, m_window->size());
}

void WindowShapes::centre(QWindow *window, QSize size)
{
    if (QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

/*
 * Sets the application-wide cursor flash time to 0 when the idle timer runs out and restores it at
 * the next input. The event filter calls resume(), which restarts the timer; m_stopped records
 * that the flash time is changed and must be put back.
 */
#include "app/CursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CursorBlink::CursorBlink(QObject *parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(timeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &CursorBlink::rest);
    qApp->installEventFilter(this);
    m_idle.start();
}

CursorBlink::~CursorBlink()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (m_stopped)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CursorBlink::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        resume();
        break;
    default:
        break;
    }
    // Events are only observed; the base class lets them travel on.
    return QObject::eventFilter(watched, event);
}

void CursorBlink::rest()
{
    m_idle.stop();
    // Where the desktop asks for no blink, m_stopped stays false and the setting is never touched.
    if (m_flashTime <= 0 || m_stopped)
        return;
    m_stopped = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CursorBlink::resume()
{
    if (m_stopped) {
        m_stopped = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
    m_idle.start();
}

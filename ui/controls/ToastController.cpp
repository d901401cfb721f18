/*
 * Shows one toast and hides it again through a job on the clock. Each change to shown takes a new
 * number and schedules a job carrying it; the job hides the toast only while that number is
 * current. The delay is read at that moment, so a later duration change counts from the next
 * appearance.
 */
#include "ui/controls/ToastController.h"

#include "core/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

ToastController::ToastController(QObject *parent) : QObject(parent) {}

void ToastController::setShow(bool value)
{
    if (m_show == value)
        return; // showing an already shown toast schedules nothing and does not extend it
    m_show = value;
    emit showChanged();
    if (!value)
        return;
    const quint64 appearance = ++m_appearance;
    // Capped before the cast, as a huge duration would not fit an int; 3.0 seconds gives 3000.
    const int ms =
        int(std::lround(std::min(m_duration * 1000.0, double(std::numeric_limits<int>::max()))));
    Clock::after(ms, this, [this, appearance] {
        if (appearance == m_appearance)
            setShow(false);
    });
}

void ToastController::setMessage(const QString &value)
{
    if (m_message == value)
        return;
    m_message = value;
    emit messageChanged();
}

void ToastController::setType(ToastType value)
{
    if (m_type == value)
        return;
    m_type = value;
    emit typeChanged();
}

void ToastController::setDuration(double seconds)
{
    if (!(seconds > 0.0))
        seconds = 0.0; // also NaN
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit durationChanged();
}

void ToastController::present(const QString &message, ToastType type)
{
    setMessage(message);
    setType(type);
    setShow(true);
}

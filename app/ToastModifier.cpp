/*
 * Holds the state of one toast and hides it again once its duration has passed. present() sets
 * message and type before show, so a listener to showChanged already reads the new content. The
 * delay runs on a clock shared by the whole process, the event loop unless setClock puts another
 * in its place.
 */
#include "app/ToastModifier.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
class EventLoopClock : public ToastClock {
public:
    void schedule(int ms, QObject *context, std::function<void()> job) override
    {
        QTimer::singleShot(ms, context, std::move(job));
    }
};

EventLoopClock eventLoopClock;
ToastClock *currentClock = &eventLoopClock;
} // namespace

ToastModifier::ToastModifier(QObject *parent) : QObject(parent) {}

void ToastModifier::setClock(ToastClock *clock)
{
    currentClock = clock ? clock : &eventLoopClock;
}

void ToastModifier::setShow(bool value)
{
    if (m_show == value)
        return; // showing an already shown toast schedules nothing and does not extend it
    m_show = value;
    emit showChanged();
    if (!value)
        return;
    // Numbers this showing. If the toast is hidden early and shown again, the first timer finds a
    // newer number and leaves the new showing up.
    const quint64 appearance = ++m_appearance;
    // Capped before rounding, since an infinite duration passes setDuration: 2.5 s gives 2500,
    // infinity gives INT_MAX.
    const int ms =
        int(std::lround(std::min(m_duration * 1000.0, double(std::numeric_limits<int>::max()))));
    currentClock->schedule(ms, this, [this, appearance] {
        if (appearance == m_appearance)
            setShow(false);
    });
}

void ToastModifier::setMessage(const QString &value)
{
    if (m_message == value)
        return;
    m_message = value;
    emit messageChanged();
}

void ToastModifier::setType(ToastType value)
{
    if (m_type == value)
        return;
    m_type = value;
    emit typeChanged();
}

void ToastModifier::setDuration(double seconds)
{
    if (!(seconds > 0.0))
        seconds = 0.0; // also NaN
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit durationChanged();
}

void ToastModifier::present(const QString &message, ToastType type)
{
    setMessage(message);
    setType(type);
    setShow(true);
}

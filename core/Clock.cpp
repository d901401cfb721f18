/*
 * Routes delayed work and time queries to a manual clock while one is registered, otherwise to
 * Qt's timers and the steady clock. A ManualClock registers itself on construction, and its queued
 * calls run only inside advance().
 */
#include "core/Clock.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

#include <algorithm>
#include <vector>

namespace {
// The manual clock in place, if any: it stands in for the event loop's timers and time.
ManualClock *&manual()
{
    static ManualClock *current = nullptr;
    return current;
}
} // namespace

void Clock::after(int ms, QObject *context, std::function<void()> work)
{
    if (manual())
        manual()->schedule(ms, context, std::move(work));
    else
        QTimer::singleShot(ms, context, std::move(work));
}

qint64 Clock::nowMs()
{
    if (manual())
        return manual()->nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ManualClock::Call {
    qint64 due;
    QPointer<QObject> context;
    std::function<void()> work;
};

ManualClock::ManualClock() : m_calls(std::make_unique<std::vector<Call>>())
{
    manual() = this;
}

ManualClock::~ManualClock()
{
    manual() = nullptr;
}

void ManualClock::schedule(int ms, QObject *context, std::function<void()> work)
{
    m_calls->push_back({m_now + ms, context, std::move(work)});
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    for (;;) {
        // Among equal due times the first scheduled wins.
        auto it = std::min_element(m_calls->begin(), m_calls->end(),
                                   [](const Call &a, const Call &b) { return a.due < b.due; });
        if (it == m_calls->end() || it->due > target)
            break;
        // Taken out before running, because the work may schedule more and reallocate the vector.
        Call call = std::move(*it);
        m_calls->erase(it);
        // Time steps to each call: in advance(100) from 0, work due at 30 that schedules 50 more
        // is due at 80 and still runs.
        m_now = call.due;
        if (call.context)
            call.work();
    }
    m_now = target;
}

int ManualClock::pending() const
{
    // Includes calls whose context is already destroyed.
    return int(m_calls->size());
}

#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Runs work later on the main thread: copy marks and toasts that clear themselves, scrolls on
// the next turn of the loop. Tests put a ManualClock in place of the event loop's timers and
// move time by hand.
class Clock {
public:
    // Runs `work` after `ms` milliseconds unless `context` is gone by then.
    static void after(int ms, QObject *context, std::function<void()> work);
    // A steady time in milliseconds: the manual clock's while one is in place.
    static qint64 nowMs();
};

// A clock for tests: while it exists, Clock::after() waits until advance() passes its time.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    // Runs every call that falls due, earliest first; calls made meanwhile join in.
    void advance(qint64 ms);
    int pending() const;
    qint64 nowMs() const { return m_now; }

private:
    friend class Clock;
    void schedule(int ms, QObject *context, std::function<void()> work);

    struct Call;
    qint64 m_now = 0;
    std::unique_ptr<std::vector<Call>> m_calls;
};

#pragma once

#include <QObject>
#include <functional>

// Runs work later on the main thread: copy marks that clear themselves, scrolls on the next
// turn of the loop. Tests replace the clock with a manual one and advance it by hand.
class DeferredCalls {
public:
    using Scheduler = std::function<void(int ms, QObject *context, std::function<void()> work)>;
    // Runs `work` after `ms` milliseconds unless `context` is gone by then.
    static void after(int ms, QObject *context, std::function<void()> work);
    static void setScheduler(Scheduler scheduler); // empty = real timers
};

// A clock for tests: calls wait until advance() passes their time.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    void advance(int ms);
    int pending() const;

private:
    struct Call;
    qint64 m_now = 0;
    std::vector<Call> *m_calls;
};

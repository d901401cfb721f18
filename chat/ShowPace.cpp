#include "chat/ShowPace.h"

#include <algorithm>
#include <chrono>
#include <ctime>

void ShowPace::shown(qint64 wallNs, qint64 cpuNs)
{
    if (m_wallNs >= 0 && wallNs > m_wallNs && cpuNs >= m_cpuNs) {
        // What one update cost (everything the thread did since the last one, which is mostly
        // that update's layout and drawing) over the budget is the interval that keeps to it.
        const double costMs = double(cpuNs - m_cpuNs) / 1e6;
        const double wanted = std::clamp(costMs / budget, double(fastestMs), double(slowestMs));
        // Halfway there each time: one slow update (a block that just became a table) does
        // not slow the whole answer down.
        m_intervalMs = (m_intervalMs + wanted) / 2;
    }
    m_wallNs = wallNs;
    m_cpuNs = cpuNs;
}

qint64 ShowPace::threadCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 ShowPace::wallNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

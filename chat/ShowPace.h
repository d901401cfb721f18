#pragma once

#include <QtGlobal>

// How often a streaming answer's text grows on screen: about 15 times a second, and less often
// where showing it costs the GUI thread more than a small share of one core (no GPU: Qt Quick
// draws on the CPU, and each update lays out, highlights and repaints the growing block). The
// pace is set from what the GUI thread actually spent between two updates, so a fast machine
// keeps the fastest pace and a slow one shows a little chunkier text instead of burning a core.
class ShowPace {
public:
    static constexpr int fastestMs = 66;
    static constexpr int slowestMs = 200;
    // Share of one core the GUI thread may spend showing a streaming answer.
    static constexpr double budget = 0.03;

    // A text update happened at wall time `wallNs` with the GUI thread at `cpuNs` of CPU time.
    void shown(qint64 wallNs, qint64 cpuNs);
    // How long after the last update the next one may come.
    int intervalMs() const { return int(m_intervalMs + 0.5); }
    // The steady clock's millisecond at which the next update may come: at once before the first.
    qint64 nextMs() const { return m_wallNs < 0 ? 0 : m_wallNs / 1000000 + intervalMs(); }

    // The calling thread's CPU time and a steady wall clock, in nanoseconds.
    static qint64 threadCpuNs();
    static qint64 wallNs();

private:
    qint64 m_wallNs = -1;
    qint64 m_cpuNs = -1;
    double m_intervalMs = fastestMs;
};

#pragma once

#include "app/ToastModifier.h"

#include <QList>
#include <QPointer>

// A clock that only moves when told to: hide jobs run when advance() passes their time.
class ManualClock : public ToastClock {
public:
    void schedule(int ms, QObject *context, std::function<void()> job) override
    {
        m_jobs.append({m_now + ms, context, std::move(job)});
    }

    void advance(qint64 ms)
    {
        m_now += ms;
        // Jobs run in time order; a job may schedule more.
        for (;;) {
            int next = -1;
            for (int i = 0; i < m_jobs.size(); ++i) {
                if (m_jobs[i].due <= m_now && (next < 0 || m_jobs[i].due < m_jobs[next].due))
                    next = i;
            }
            if (next < 0)
                return;
            Job job = m_jobs.takeAt(next);
            if (job.context)
                job.run();
        }
    }

    int pending() const { return int(m_jobs.size()); }

private:
    struct Job {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    qint64 m_now = 0;
    QList<Job> m_jobs;
};

/*
 * Turns single getDocument calls into listeners by asking again and passing on only what changed.
 * The first read queued by add, the timer's rounds and refreshSoon all go through read, which
 * allows one request per listener at a time. Listeners are looked up by id at each step, because
 * one may be gone by the time an answer arrives.
 */
#include "account/SnapshotPoller.h"

namespace {
constexpr int kMaxPollInterval = 60000;
} // namespace

SnapshotPoller::SnapshotPoller(CloudBackend *backend, QObject *parent)
    : QObject(parent), m_backend(backend)
{
    // Single shot, because poll chooses the delay of each next round.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SnapshotPoller::poll);
}

quint64 SnapshotPoller::add(const QString &path, QObject *context, SnapshotHandler handler)
{
    const quint64 id = m_nextListener++;
    m_listeners.insert(id, Listener{path, context, std::move(handler), std::nullopt, false, false});
    // Queued so the caller has the id before its handler can run, even if the backend answers at
    // once.
    QMetaObject::invokeMethod(
        this, [this, id] { read(id); }, Qt::QueuedConnection);
    if (!m_timer.isActive())
        m_timer.start(m_interval);
    return id;
}

void SnapshotPoller::read(quint64 id)
{
    auto it = m_listeners.find(id);
    if (it == m_listeners.end() || it->inFlight)
        return;
    if (!it->context) {
        m_listeners.erase(it);
        return;
    }
    it->inFlight = true;
    m_backend->getDocument(
        it->path, this,
        [this, id](const std::optional<CloudError> &error, const DocumentSnapshot &snap) {
            auto it = m_listeners.find(id);
            if (it == m_listeners.end())
                return;
            it->inFlight = false;
            if (error) {
                ++m_failures;
                // The first answer is due even when it failed: none.
                if (!it->delivered && it->context) {
                    it->delivered = true;
                    // Called through a copy, since the handler may change the listener table and
                    // destroy the stored one while it runs.
                    SnapshotHandler h = it->handler;
                    h(std::nullopt);
                }
                return;
            }
            m_failures = 0;
            // After a failed first answer `last` is still empty, so the first success is
            // delivered.
            if (it->delivered && it->last && it->last->exists == snap.exists &&
                it->last->fields == snap.fields)
                return;
            it->delivered = true;
            it->last = snap;
            if (it->context) {
                SnapshotHandler h = it->handler;
                h(snap);
            }
        });
}

void SnapshotPoller::poll()
{
    const QList<quint64> ids = m_listeners.keys();
    for (quint64 id : ids)
        read(id);
    // Without listeners the timer stays stopped until add starts it again.
    if (m_listeners.isEmpty())
        return;
    // Back off while the server fails: double per failure up to a minute.
    const int shift = qMin(m_failures, 5);
    // Failures are counted across all listeners and any success resets them. With an interval of
    // 2000, three failures give 16000, and five or more give 64000, cut to 60000.
    m_timer.start(qMin(kMaxPollInterval, m_interval << shift));
}

void SnapshotPoller::refreshSoon()
{
    if (m_refreshQueued || m_listeners.isEmpty())
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the reads, so a call made during them queues another pass.
            m_refreshQueued = false;
            const QList<quint64> ids = m_listeners.keys();
            for (quint64 id : ids)
                read(id);
        },
        Qt::QueuedConnection);
}

#pragma once

#include "account/CloudBackend.h"

#include <QHash>
#include <QTimer>

// Live listeners over a backend that cannot push changes: each listened document is read
// again every interval (backing off while reads fail) and at once after this app's writes,
// and its handler runs when the document differs from what it last got.
class SnapshotPoller : public QObject {
    Q_OBJECT
public:
    // Reads through the backend's getDocument.
    explicit SnapshotPoller(CloudBackend *backend, QObject *parent = nullptr);

    void setInterval(int milliseconds) { m_interval = milliseconds; }
    quint64 add(const QString &path, QObject *context, SnapshotHandler handler);
    void remove(quint64 id) { m_listeners.remove(id); }
    // Reads every listened document again on the next turn of the loop.
    void refreshSoon();

private:
    struct Listener {
        QString path;
        QPointer<QObject> context;
        SnapshotHandler handler;
        std::optional<DocumentSnapshot> last;
        bool delivered = false;
        bool inFlight = false;
    };

    void poll();
    void read(quint64 id);

    CloudBackend *m_backend;
    QHash<quint64, Listener> m_listeners;
    quint64 m_nextListener = 1;
    QTimer m_timer;
    int m_interval = 3000;
    int m_failures = 0;
    bool m_refreshQueued = false;
};

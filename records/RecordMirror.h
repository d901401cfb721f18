#pragma once

#include "core/MirrorTransport.h"
#include "records/MirrorDocuments.h"
#include "records/MirrorMerge.h"
#include "records/MirrorOutbox.h"
#include "records/MirrorPull.h"

#include <QObject>
#include <QTimer>

class RecordStore;
class SqliteDatabase;

// Mirrors the record store to the signed-in user's cloud area and merges what other machines
// wrote there back into it. The local store stays the source of every view: what the store
// saves lands in its outbox (MirrorOutbox), goes up in atomic batches (MirrorPushBatch), and
// what comes down (MirrorPull) is merged into the store's records (MirrorMerge), so views see
// it at once. An answer goes up once it is saved, which is when it ends. Nothing here ever
// waits on the network.
//
// This class runs the rounds: push everything queued, then pull every collection, then wait
// for the next poll or a local change; a failure is retried later, each time later still.
class RecordMirror : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool failing READ failing NOTIFY statusChanged)
public:
    enum class State { Stopped, Syncing, UpToDate, Failing };
    Q_ENUM(State)

    RecordMirror(RecordStore *store, SqliteDatabase *db, MirrorTransport *transport,
                 QObject *parent = nullptr);
    ~RecordMirror() override;

    // Mirrors until stop(): at once, then every poll interval and soon after each local change.
    void start();
    void stop();
    void setPollInterval(int milliseconds) { m_pollInterval = milliseconds; }
    // Starts a round now (or right after the one under way).
    void syncNow();

    State state() const { return m_state; }
    QString statusText() const;
    bool failing() const { return m_state == State::Failing; }
    // Records changed locally and not yet in the cloud.
    int pendingCount() const;
    // Writes sent so far (documents, image parts and tombstones), for the benchmark.
    qint64 documentsWritten() const { return m_written; }
    qint64 commits() const { return m_commits; }

signals:
    void statusChanged();
    // A round ended with nothing left to send and nothing more to fetch.
    void upToDate();

private:
    void round();
    void pushNext();
    void pullNext();
    void finishRound();
    void fail(const QString &error);
    void setState(State state, const QString &error = {});

    RecordStore *m_store;
    SqliteDatabase *m_db;
    MirrorTransport *m_transport;
    MirrorOutbox m_outbox;
    MirrorDocuments m_documents;
    MirrorPull m_pull;
    MirrorMerge m_merge;
    QTimer m_poll;
    QTimer m_retry;
    int m_pollInterval = 5000;
    int m_retryDelay = 0;
    bool m_running = false;
    bool m_outboxStarted = false;
    bool m_busy = false;
    bool m_again = false;
    int m_pullIndex = 0;
    int m_pullShrink = 0;
    State m_state = State::Stopped;
    QString m_error;
    qint64 m_written = 0;
    qint64 m_commits = 0;
    int m_generation = 0; // answers from before a stop() are dropped
};

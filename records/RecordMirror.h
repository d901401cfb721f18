#pragma once

#include "core/MirrorTransport.h"

#include <QObject>
#include <QSet>
#include <QTimer>

class RecordStore;
class Record;
class SqliteDatabase;

// Mirrors the record store to the signed-in user's cloud area and merges what other machines
// wrote there back into it. The local store stays the source of every view: what the context
// saves lands in the store's outbox (by triggers, so it survives a restart and waits while the
// cloud is out of reach), goes up in atomic batches, and what comes down is applied to the
// context's records, so views see it at once. An answer goes up once it is saved, which is when
// it ends. Nothing here ever waits on the network.
//
// The outbox costs a data folder nothing until it first mirrors: only then are the triggers
// that fill it made, and every record already there is queued once.
//
// A document that refers to a record not here yet (a message whose chat, an image or citation
// whose message, a chat whose assistant, an image whose parts have not arrived) waits in the
// store until that record comes: the collections are read one after another, so a commit that
// lands between two reads shows a record before what it refers to.
//
// Rules: a record is one document; the write that reaches the server last wins, per record
// (a chat's messages are records of their own, so answers written on two machines at once are
// both kept). A deletion is final: it stays behind as a tombstone, and a record once deleted is
// never brought back by an older copy from another machine.
class RecordMirror : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool failing READ failing NOTIFY statusChanged)
public:
    enum class State { Stopped, Syncing, UpToDate, Failing };
    Q_ENUM(State)

    // Documents per pull; image parts, each up to imagePartBytes, come fewer at a time.
    static constexpr int pullLimit = 300;
    static constexpr int imagePartsPerPull = 8;
    // Raw bytes of one image part: well inside a document's 1 MiB once encoded.
    static constexpr int imagePartBytes = 512 * 1024;
    // What one commit may carry: Firestore takes 500 writes and 10 MiB per request.
    static constexpr int maxWritesPerPush = 500;
    static constexpr qint64 maxBytesPerPush = 6 * 1024 * 1024;
    // Of one document's fields, leaving room for names and encoding within 1 MiB.
    static constexpr qint64 maxDocumentBytes = 1000 * 1000;

    // The meta key naming the account this data folder mirrors to.
    static constexpr const char *accountKey = "mirror.account";

    // Makes the triggers that queue every change to a record from now on, and queues every
    // record already stored, once: a data folder starts to mirror. Does nothing the second time.
    static bool startOutbox(SqliteDatabase *db, QString *error);
    // A folder that mirrors to no account keeps no outbox (a store written by a build that
    // queued every change from the start loses its triggers and queue).
    static bool dropUnclaimedOutbox(SqliteDatabase *db, QString *error);

    RecordMirror(RecordStore *context, SqliteDatabase *db, MirrorTransport *transport,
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
    struct Outgoing {
        QString id;
        QString collection;
        qint64 rowid = 0;
        QList<MirrorDocument> documents; // the record's, then any image parts
        QString fingerprint;
        bool deleted = false;
    };

    void round();
    void pushNext();
    void pullNext();
    void finishRound();
    void fail(const QString &error);
    void setState(State state, const QString &error = {});
    std::optional<Outgoing> outgoing(const QString &id, const QString &collection, bool deleted,
                                     qint64 rowid);
    enum class Taken { Settled, Waiting };
    enum class Parent { Here, Gone, Awaited };

    void apply(const QString &collection, const QList<MirrorDocument> &documents);
    void loadFor(const QString &collection);
    Taken take(const MirrorDocument &doc);
    Parent parentOf(const MirrorDocument &doc) const;
    bool goneHere(const QString &documentId) const;
    void park(const MirrorDocument &doc);
    void unpark(const QString &documentId);
    void takeWaiting();
    Record *applyOne(const MirrorDocument &doc);
    bool applyDeletion(const MirrorDocument &doc);
    void stagePart(const MirrorDocument &doc);
    std::optional<QByteArray> assembledImage(const QString &id, const QVariantMap &fields);
    QString knownFingerprint(const QString &id, bool *deleted = nullptr) const;
    void remember(const QString &id, const QString &fingerprint, bool deleted);
    void enqueueTombstone(const QString &id, const QString &collection);
    QString cursor(const QString &collection) const;
    void setCursor(const QString &collection, const QString &value);
    // True when the record changed here since the cloud's copy was last known: that change
    // goes up and wins. An outbox entry that only echoes the cloud's copy is settled.
    bool changedHere(const QString &id, const QString &collection, const QString &known);

    RecordStore *m_context;
    SqliteDatabase *m_db;
    MirrorTransport *m_transport;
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

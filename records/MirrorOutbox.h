#pragma once

#include <QList>
#include <QString>

#include <optional>

class SqliteDatabase;

// The store's side of the mirror: the outbox, which triggers fill with every change to a
// record (so it survives a restart and waits while the cloud is out of reach), and what the
// cloud is known to hold of each record (a fingerprint of its last document, or that it was
// deleted).
//
// The outbox costs a data folder nothing until it first mirrors: only then are the triggers
// that fill it made, and every record already there is queued once.
class MirrorOutbox {
public:
    // The meta key naming the account this data folder mirrors to.
    static constexpr const char *accountKey = "mirror.account";

    // A record changed here: its id in the store, its collection, whether it was deleted.
    // The rowid is new at each change, which tells a change made while the last one was on
    // its way.
    struct Entry {
        QString id;
        QString collection;
        bool deleted = false;
        qint64 rowid = 0;
    };

    // Makes the triggers that queue every change to a record from now on, and queues every
    // record already stored, once: a data folder starts to mirror. Does nothing the second time.
    static bool start(SqliteDatabase *db, QString *error);
    // A folder that mirrors to no account keeps no outbox (a store written by a build that
    // queued every change from the start loses its triggers and queue).
    static bool dropUnclaimed(SqliteDatabase *db, QString *error);

    explicit MirrorOutbox(SqliteDatabase *db) : m_db(db) {}

    // Every entry, in no particular order; none when the outbox cannot be read (`error`).
    std::optional<QList<Entry>> entries(QString *error) const;
    std::optional<Entry> entry(const QString &id) const;
    int count() const;
    // The entry went up (or needs not): gone, unless changed again since.
    void settle(const QString &id, qint64 rowid);
    // Drops the entry whatever changed since: a deletion from the cloud wins.
    void drop(const QString &id);
    // Queues the record's deletion.
    void queueDeletion(const QString &id, const QString &collection);

    // The fingerprint of the cloud's copy of a record; empty when unknown. `deleted` tells a
    // deletion.
    QString known(const QString &id, bool *deleted = nullptr) const;
    void remember(const QString &id, const QString &fingerprint, bool deleted);
    // Deleted here for good: the cloud has the deletion, or it waits to go up.
    bool deletedHere(const QString &id) const;

private:
    SqliteDatabase *m_db;
};

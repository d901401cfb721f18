#pragma once

#include "core/MirrorTransport.h"
#include "records/MirrorDocuments.h"
#include "records/MirrorImageParts.h"
#include "records/MirrorOutbox.h"
#include "records/MirrorWaiting.h"

class Record;
class RecordStore;
class SqliteDatabase;

// Takes what came down into the store's records, so views see it at once.
//
// Rules: a record is one document; the write that reaches the server last wins, per record
// (a chat's messages are records of their own, so answers written on two machines at once
// are both kept). A change made here since the cloud's copy was last known goes up and wins
// over that copy. A deletion is final: it stays behind as a tombstone, and a record once
// deleted is never brought back by an older copy from another machine. A document whose
// parent has not come yet waits for it (MirrorWaiting).
class MirrorMerge {
public:
    MirrorMerge(RecordStore *store, SqliteDatabase *db);

    // A page of one collection, in the server's order.
    void apply(const QString &collection, const QList<MirrorDocument> &documents);
    // Every collection is read: what waited for a record of this round finds it now.
    void takeWaiting();

private:
    enum class Taken { Settled, Waiting };
    enum class Parent { Here, Gone, Awaited };

    void loadFor(const QString &collection);
    Taken take(const MirrorDocument &doc);
    Parent parentOf(const MirrorDocument &doc) const;
    Record *applyOne(const MirrorDocument &doc);
    void applyDeletion(const MirrorDocument &doc);
    // True when the record changed here since the cloud's copy was last known: that change
    // goes up and wins. An outbox entry that only echoes the cloud's copy is settled.
    bool changedHere(const QString &id, const QString &collection, const QString &known);

    RecordStore *m_store;
    MirrorOutbox m_outbox;
    MirrorDocuments m_documents;
    MirrorWaiting m_waiting;
    MirrorImageParts m_parts;
};

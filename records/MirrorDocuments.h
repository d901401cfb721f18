#pragma once

#include "core/MirrorTransport.h"
#include "records/MirrorOutbox.h"

#include <QStringList>

#include <optional>

class SqliteDatabase;

// Each stored record as the mirror sends it: one document per record, built from the
// record's row by its kind's codec (an image's bytes go in parts beside it), and a
// fingerprint that identifies the document's content whichever side built it.
class MirrorDocuments {
public:
    // A record on its way up: its document, then any image parts.
    struct Outgoing {
        MirrorOutbox::Entry entry;
        QList<MirrorDocument> documents;
        QString fingerprint;
    };

    // The record collections, parents before children: the order records are sent and
    // taken in, so that what refers to a record finds it already there.
    static const QStringList &collections();
    // A collection's place in that order; -1 for one the mirror does not know.
    static int rank(const QString &collection);
    // The same fields of the same kinds give the same text.
    static QString fingerprint(const QVariantMap &fields, bool deleted);

    explicit MirrorDocuments(SqliteDatabase *db) : m_db(db) {}

    // The record's document as its row stands now, a tombstone when the row is gone (or the
    // entry says so); none for an answer still arriving, which goes up once it ends.
    std::optional<Outgoing> outgoing(const MirrorOutbox::Entry &entry) const;

private:
    SqliteDatabase *m_db;
};

#pragma once

#include "core/MirrorTransport.h"

#include <QList>
#include <QString>

class SqliteDatabase;

// Documents that came down before the record they refer to (a message before its chat, an
// image or citation before its message, a chat before its assistant, an image before its
// parts): they wait in the store until that record comes. The collections are read one after
// another, so a commit that lands between two reads shows a record before what it refers to.
class MirrorWaiting {
public:
    explicit MirrorWaiting(SqliteDatabase *db) : m_db(db) {}

    void park(const MirrorDocument &doc);
    void unpark(const QString &documentId);
    // Every waiting document that can still be read; those that cannot are dropped.
    // `known`: whether a collection is one the mirror takes.
    QList<MirrorDocument> all(const std::function<bool(const QString &)> &known);

private:
    SqliteDatabase *m_db;
};

#pragma once

#include <QString>
#include <QStringList>

class SqliteDatabase;

// What comes down: the collections in the order they are read, how many documents a page
// asks for, and where the next read of each collection starts (kept in the store's meta).
class MirrorPull {
public:
    // Documents per page; image parts, each up to MirrorImageParts::partBytes, come fewer
    // at a time.
    static constexpr int pageSize = 300;
    static constexpr int imagePartsPerPage = 8;

    // Parents before children, so that what refers to a record finds it already there; an
    // image's parts before the image.
    static const QStringList &order();
    // A page's size after `shrink` pages that were too large to read: halved each time.
    static int limit(const QString &collection, int shrink);

    explicit MirrorPull(SqliteDatabase *db) : m_db(db) {}

    QString cursor(const QString &collection) const;
    void setCursor(const QString &collection, const QString &value);

private:
    SqliteDatabase *m_db;
};

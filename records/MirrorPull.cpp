/*
 * Plans the download: builds the reading order once, sizes each page, and keeps a cursor per
 * collection in meta under mirror.cursor. plus its name, empty when none was saved.
 */
#include "records/MirrorPull.h"

#include "core/SqliteDatabase.h"
#include "records/AImageCodec.h"
#include "records/MirrorDocuments.h"
#include "records/MirrorImageParts.h"

const QStringList &MirrorPull::order()
{
    static const QStringList order = [] {
        QStringList o = MirrorDocuments::collections();
        o.insert(o.indexOf(QLatin1String(AImageCodec::collection)),
                 QString::fromLatin1(MirrorImageParts::collection));
        return o;
    }();
    return order;
}

int MirrorPull::limit(const QString &collection, int shrink)
{
    const int full =
        collection == QLatin1String(MirrorImageParts::collection) ? imagePartsPerPage : pageSize;
    // With pageSize 300, a shrink of 3 asks for 37 and one of 6 or more for 4; image parts go from
    // 8 to 4 and stay there.
    return qMax(4, full >> shrink);
}

QString MirrorPull::cursor(const QString &collection) const
{
    auto q = m_db->prepare("SELECT value FROM meta WHERE key=?");
    if (q && q->bind(1, QStringLiteral("mirror.cursor.") + collection).step())
        return q->text(0);
    return {};
}

void MirrorPull::setCursor(const QString &collection, const QString &value)
{
    auto q = m_db->prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    if (q)
        q->bind(1, QStringLiteral("mirror.cursor.") + collection).bind(2, value).exec();
}

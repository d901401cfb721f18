/*
 * Cuts an image's bytes into numbered part documents on the way up, and joins them again from the
 * mirror_parts table on the way down. Parts are filed under the image's document id and the
 * checksum of the whole picture, so those of two versions never mix. MirrorMerge stages parts as
 * they arrive, tries to assemble them when the image document is taken, and drops them once that
 * image is settled.
 */
#include "records/MirrorImageParts.h"

#include "core/SqliteDatabase.h"
#include "records/AImage.h"

#include <QCryptographicHash>

namespace {
QString checksum(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}
} // namespace

MirrorImageParts::Split MirrorImageParts::split(const QString &imageId, const QByteArray &data)
{
    Split out;
    out.sum = checksum(data);
    out.size = data.size();
    // Rounds up: 600000 bytes give (600000 + 524287) / 524288 = 2 parts, of 524288 and 75712
    // bytes. Empty data gives none.
    const qint64 parts = (data.size() + partBytes - 1) / partBytes;
    for (qint64 i = 0; i < parts; ++i) {
        MirrorDocument part;
        part.collection = QString::fromLatin1(collection);
        // With the checksum in the id, a changed picture gets part documents of its own instead of
        // overwriting the earlier ones.
        part.id =
            imageId + QLatin1Char('-') + out.sum.left(12) + QLatin1Char('-') + QString::number(i);
        part.fields = {{"image", imageId},
                       {"sum", out.sum},
                       {"part", i},
                       {"data", data.mid(i * partBytes, partBytes)}};
        out.parts.append(part);
    }
    return out;
}

void MirrorImageParts::stage(const MirrorDocument &doc)
{
    const QByteArray data = doc.fields.value(QStringLiteral("data")).toByteArray();
    const qint64 part = doc.fields.value(QStringLiteral("part")).toLongLong();
    // A refused part is skipped silently; its image then fails to assemble and keeps waiting.
    if (doc.deleted || part < 0 || data.size() > partBytes)
        return;
    auto q = m_db->prepare(
        "INSERT OR REPLACE INTO mirror_parts(imageId, sum, part, data) VALUES(?, ?, ?, ?)");
    q->bind(1, doc.fields.value(QStringLiteral("image")).toString())
        .bind(2, doc.fields.value(QStringLiteral("sum")).toString())
        .bind(3, part)
        .bindBlob(4, data)
        .exec();
}

std::optional<QByteArray> MirrorImageParts::assemble(const QString &id,
                                                     const QVariantMap &fields) const
{
    const QString sum = fields.value(QStringLiteral("sum")).toString();
    const qint64 parts = fields.value(QStringLiteral("parts")).toLongLong();
    const qint64 size = fields.value(QStringLiteral("size")).toLongLong();
    if (parts < 0 || size < 0 || size > AImage::maxDataBytes)
        return std::nullopt;
    auto q = m_db->prepare(
        "SELECT part, data FROM mirror_parts WHERE imageId=? AND sum=? ORDER BY part");
    q->bind(1, id).bind(2, sum);
    QByteArray data;
    qint64 expected = 0;
    while (q->step()) {
        // Parts must run 0, 1, 2 without a gap: rows 0, 1, 3 stop at the third, where 2 was
        // expected. After the loop, expected is the number of parts read.
        if (q->int64(0) != expected++)
            return std::nullopt;
        data += q->blob(1);
    }
    // Only the whole picture, exactly as it was sent, is taken.
    if (expected != parts || data.size() != size || checksum(data) != sum)
        return std::nullopt;
    return data;
}

// Removes the parts of every checksum, not just those of the version last assembled.
void MirrorImageParts::drop(const QString &imageId)
{
    auto q = m_db->prepare("DELETE FROM mirror_parts WHERE imageId=?");
    q->bind(1, imageId).exec();
}

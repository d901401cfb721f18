/*
 * Carries an image between its table row, its object and its mirrored document. Rows are read
 * without the bytes, so m_dataDirty decides whether a write includes them.
 */
#include "records/AImageCodec.h"

#include "records/AImage.h"
#include "records/Message.h"
#include "records/RecordCodec.h"

using namespace RecordCodec;

bool AImageCodec::write(SqliteDatabase *db, const AImage *i, QString *why)
{
    // Exactly 20971520 bytes still pass; one more is refused with "larger than 20 MB".
    if (i->m_dataDirty && i->m_data.size() > AImage::maxDataBytes) {
        *why = QStringLiteral("the image is larger than %1 MB")
                   .arg(AImage::maxDataBytes / (1024 * 1024));
        return false;
    }
    // Bytes that were never read are left as they are on disk.
    auto q = i->m_dataDirty
                 ? db->prepare("INSERT INTO image(id, messageId, createdAt, data) "
                               "VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
                               "messageId=excluded.messageId, createdAt=excluded.createdAt, "
                               "data=excluded.data")
                 : db->prepare("UPDATE image SET messageId=?2, createdAt=?3 WHERE id=?1");
    if (!q)
        return false;
    q->bind(1, storeId(i->id()));
    bindIdOf(*q, 2, i->m_message);
    q->bind(3, toMs(i->createdAt()));
    // The UPDATE has only parameters 1 to 3; binding a fourth would fail and keep the statement
    // from running.
    if (i->m_dataDirty)
        q->bindBlob(4, i->m_data);
    return run(*q, why);
}

AImage *AImageCodec::read(const SqliteStatement &row, Message *message)
{
    auto *image = new AImage;
    image->m_id = idFrom(row.text(0));
    image->m_createdAt = fromMs(row.int64(2));
    // Sets only this side of the link; the message's own list is not changed here.
    image->m_message = message;
    image->m_persisted = true;
    // A new image starts out dirty; left so, the next write would replace the stored bytes with
    // the empty m_data.
    image->m_dataDirty = false;
    return image;
}

QVariantMap AImageCodec::document(const SqliteStatement &row, qint64 size, qint64 parts,
                                  const QString &sum)
{
    return {{"messageId", optionalIdValue(row, 1)},
            {"createdAt", row.int64(2)},
            {"size", size},
            {"parts", parts},
            {"sum", sum}};
}

void AImageCodec::apply(AImage *i, const QVariantMap &f, Message *message)
{
    i->setData(f.value("data").toByteArray());
    i->setCreatedAt(timeOf(f.value("createdAt")));
    // Without a message the image keeps the link it has.
    if (message && i->message() != message)
        message->appendImage(i);
}

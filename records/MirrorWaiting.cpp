/*
 * Keeps documents as rows of mirror_waiting, one per id, with their fields serialized through
 * QDataStream; all() turns the rows back into documents and deletes those it cannot use.
 */
#include "records/MirrorWaiting.h"

#include "core/SqliteDatabase.h"

#include <QDataStream>
#include <QIODevice>

void MirrorWaiting::park(const MirrorDocument &doc)
{
    QByteArray fields;
    QDataStream out(&fields, QIODevice::WriteOnly);
    // all() has to read with this same version, or fields parked earlier may not decode.
    out.setVersion(QDataStream::Qt_6_4);
    out << doc.fields;
    auto q =
        m_db->prepare("INSERT OR REPLACE INTO mirror_waiting(id, kind, fields) VALUES(?, ?, ?)");
    if (q)
        q->bind(1, doc.id).bind(2, doc.collection).bindBlob(3, fields).exec();
}

void MirrorWaiting::unpark(const QString &documentId)
{
    auto q = m_db->prepare("DELETE FROM mirror_waiting WHERE id=?");
    if (q)
        q->bind(1, documentId).exec();
}

QList<MirrorDocument> MirrorWaiting::all(const std::function<bool(const QString &)> &known)
{
    QList<MirrorDocument> waiting;
    auto q = m_db->prepare("SELECT id, kind, fields FROM mirror_waiting");
    while (q && q->step()) {
        MirrorDocument doc;
        doc.id = q->text(0);
        doc.collection = q->text(1);
        QDataStream in(q->blob(2));
        in.setVersion(QDataStream::Qt_6_4);
        in >> doc.fields;
        // A row that decodes well is still dropped when known() refuses its collection.
        if (in.status() != QDataStream::Ok || !known(doc.collection)) {
            unpark(doc.id); // unreadable: nothing to wait for
            continue;
        }
        waiting.append(doc);
    }
    return waiting;
}

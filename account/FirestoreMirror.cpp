/*
 * Copies a user's documents to and from Firestore in batches, so that a local store can follow the
 * changes. push writes a batch in one commit and lets the server stamp each document; pull reads a
 * collection in the order of those stamps and returns a cursor for the next call. Deletions travel
 * as marked documents. The caller keeps the cursor and passes it back unchanged, as no position is
 * stored here.
 */
#include "account/FirestoreMirror.h"

#include "account/FirestoreDocuments.h"
#include "account/FirestoreValue.h"

#include <QJsonDocument>

namespace {

// The cursor is the last stamp and document name seen, kept as one compact JSON array.
QString cursorText(const QString &stamp, const QString &name)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{stamp, name}).toJson(QJsonDocument::Compact));
}

} // namespace

FirestoreMirror::FirestoreMirror(FirestoreDocuments *documents, const QString &uid, QObject *parent)
    : QObject(parent), m_documents(documents), m_uid(uid)
{}

// For the user u1, "notes" and "n1" give "users/u1/notes/n1".
QString FirestoreMirror::pathOf(const QString &collection, const QString &id) const
{
    return QStringLiteral("users/%1/%2/%3").arg(m_uid, collection, id);
}

void FirestoreMirror::push(const QList<MirrorDocument> &documents, PushDone done)
{
    // Refused as a whole, before anything is sent; done is queued so that it does not run inside
    // push.
    if (!m_documents || documents.size() > firestoreLimits.writesPerPush) {
        QMetaObject::invokeMethod(
            this, [done] { done(QStringLiteral("The cloud cannot take these changes.")); },
            Qt::QueuedConnection);
        return;
    }
    QJsonArray writes;
    for (const MirrorDocument &d : documents) {
        const auto path = documentPath({QStringLiteral("users"), m_uid, d.collection, d.id});
        if (!path)
            continue; // a malformed id never names another document
        // A deleted document is overwritten with the mark alone. Removing it would hide the
        // deletion from pull, whose query finds only documents that exist.
        const QVariantMap fields =
            d.deleted ? QVariantMap{{QLatin1String(deletedField), true}} : d.fields;
        // There is no update mask, so the given fields replace the stored ones. REQUEST_TIME is
        // the same for all writes of a commit, so documents pushed together share one stamp.
        writes.append(QJsonObject{
            {QStringLiteral("update"),
             QJsonObject{{QStringLiteral("name"), m_documents->documentName(*path)},
                         {QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}},
            {QStringLiteral("updateTransforms"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("fieldPath"), QLatin1String(stampField)},
                 {QStringLiteral("setToServerValue"), QStringLiteral("REQUEST_TIME")}}}},
        });
    }
    m_documents->commit(writes, this, [done](const std::optional<CloudError> &error) {
        done(error ? std::optional<QString>(error->message) : std::nullopt);
    });
}

void FirestoreMirror::pull(const QString &collection, const QString &cursor, int limit,
                           PullDone done)
{
    const auto parent = documentPath({QStringLiteral("users"), m_uid});
    // A collection id is a single path segment, so one with a slash is refused. The cursor goes
    // back as it came, and a later call can start from the same place.
    if (!m_documents || !parent || collection.contains(QLatin1Char('/'))) {
        QMetaObject::invokeMethod(
            this, [done, cursor] { done(QStringLiteral("Invalid collection"), {}, cursor); },
            Qt::QueuedConnection);
        return;
    }
    auto field = [](const char *name) {
        return QJsonObject{{QStringLiteral("fieldPath"), QLatin1String(name)}};
    };
    // The name breaks ties between equal stamps and makes the order total. Ordering by the stamp
    // also leaves out documents that lack the field.
    QJsonObject query{
        {QStringLiteral("from"),
         QJsonArray{QJsonObject{{QStringLiteral("collectionId"), collection}}}},
        {QStringLiteral("orderBy"),
         QJsonArray{QJsonObject{{QStringLiteral("field"), field(stampField)},
                                {QStringLiteral("direction"), QStringLiteral("ASCENDING")}},
                    QJsonObject{{QStringLiteral("field"), field("__name__")},
                                {QStringLiteral("direction"), QStringLiteral("ASCENDING")}}}},
        {QStringLiteral("limit"), limit},
    };
    // An empty or unreadable cursor parses to an empty array, and the query then starts at the
    // beginning.
    const QJsonArray last = QJsonDocument::fromJson(cursor.toUtf8()).array();
    if (last.size() == 2) {
        // Starts just after the last document seen. If A, B and C share a stamp and the limit is
        // 2, the first call returns A and B, and the next begins at C; a cursor with the stamp
        // alone would skip C or repeat A and B.
        query.insert(
            QStringLiteral("startAt"),
            QJsonObject{{QStringLiteral("values"),
                         QJsonArray{QJsonObject{{QStringLiteral("timestampValue"), last[0]}},
                                    QJsonObject{{QStringLiteral("referenceValue"), last[1]}}}},
                        {QStringLiteral("before"), false}});
    }
    QPointer<FirestoreDocuments> documents = m_documents;
    m_documents->runQuery(
        *parent, query, this,
        [documents, collection, cursor, done](const std::optional<CloudError> &error,
                                              const QList<QJsonObject> &found) {
            if (error || !documents)
                return done(error ? error->message : QStringLiteral("Signed out"), {}, cursor);
            QList<MirrorDocument> out;
            QString next = cursor;
            for (const QJsonObject &doc : found) {
                const QString name = doc.value(QLatin1String("name")).toString();
                QVariantMap fields =
                    FirestoreValue::decodeFields(doc.value(QLatin1String("fields")).toObject());
                // Taken from the raw JSON, so the server later gets back its own text with no
                // precision lost in a conversion.
                const QString stamp = doc.value(QLatin1String("fields"))
                                          .toObject()
                                          .value(QLatin1String(stampField))
                                          .toObject()
                                          .value(QLatin1String("timestampValue"))
                                          .toString();
                // Results come in ascending order, so the last stamped one sets the cursor; with
                // no results the old cursor stays.
                if (!stamp.isEmpty())
                    next = cursorText(stamp, name);
                // The stamp serves the mirror only and is kept out of the caller's fields.
                fields.remove(QLatin1String(stampField));
                MirrorDocument d;
                d.collection = collection;
                d.id = name.section(QLatin1Char('/'), -1);
                d.deleted = fields.value(QLatin1String(deletedField)).toBool();
                // The mark has been read into d.deleted by now, so a deletion is handed over
                // without fields.
                if (d.deleted)
                    fields.clear();
                d.fields = fields;
                out.append(d);
            }
            done(std::nullopt, out, next);
        });
}

#pragma once

#include "account/CloudBackend.h"
#include "core/MirrorTransport.h"

#include <QObject>
#include <QPointer>

class FirestoreDocuments;

// The record mirror's way to Firestore: each record is the document
// users/{uid}/{collection}/{ID} with a "syncedAt" field the server stamps on every write, which
// pulls follow (ordered by it, then by name, so a page never splits one commit's documents
// unseen). A tombstone is the document with only "deleted" set and the stamp.
class FirestoreMirror : public QObject, public MirrorTransport {
    Q_OBJECT
public:
    FirestoreMirror(FirestoreDocuments *documents, const QString &uid, QObject *parent = nullptr);

    static constexpr const char *stampField = "syncedAt";
    static constexpr const char *deletedField = "deleted";

    QString uid() const { return m_uid; }

    // Firestore takes 500 writes and 10 MiB per request, and no document past 1 MiB; a push
    // stays well inside the request's size.
    static constexpr MirrorLimits firestoreLimits{500, 6 * 1024 * 1024, 1000 * 1000};

    MirrorLimits limits() const override { return firestoreLimits; }
    void push(const QList<MirrorDocument> &documents, PushDone done) override;
    void pull(const QString &collection, const QString &cursor, int limit, PullDone done) override;

private:
    QString pathOf(const QString &collection, const QString &id) const;

    QPointer<FirestoreDocuments> m_documents;
    QString m_uid;
};

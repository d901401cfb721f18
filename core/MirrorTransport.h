#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// One record as it stands in the user's cloud area: a collection ("chats", "messages", ...),
// the record's id, its fields (qint64, double, QString, bool, QByteArray, or an invalid
// QVariant for none) and whether it is a tombstone, which stays in place of a deleted record
// so that the deletion reaches every machine and nothing brings the record back.
struct MirrorDocument {
    QString collection;
    QString id;
    QVariantMap fields;
    bool deleted = false;
};

// What one push may carry, as the cloud behind a transport takes it. Sizes count the fields'
// values (text as UTF-8, bytes as they are), leaving room for names and encoding.
struct MirrorLimits {
    int writesPerPush = 0;    // documents in one push
    qint64 bytesPerPush = 0;  // of all of them
    qint64 documentBytes = 0; // of one document: a larger one cannot be mirrored
};

// Where the record store's mirror goes. The records hand documents to it; the account layer
// implements it over the signed-in user's cloud area. Handlers run on the main thread, later
// than the call.
class MirrorTransport {
public:
    using PushDone = std::function<void(const std::optional<QString> &error)>;
    // cursor: where the next pull of the collection starts; the same when nothing came.
    using PullDone = std::function<void(const std::optional<QString> &error,
                                        const QList<MirrorDocument> &documents, QString cursor)>;

    virtual ~MirrorTransport() = default;
    virtual MirrorLimits limits() const = 0;
    // Writes the documents in one atomic step; the server stamps each with its own time.
    virtual void push(const QList<MirrorDocument> &documents, PushDone done) = 0;
    // At most `limit` documents of the collection written after the cursor (empty: from the
    // start), in the order the server stamped them.
    virtual void pull(const QString &collection, const QString &cursor, int limit,
                      PullDone done) = 0;
};

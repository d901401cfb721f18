#pragma once

#include "core/MirrorTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class SqliteDatabase;

// An image's bytes in the cloud: a document holds at most 1 MiB, so they go in parts of their
// own ("imageParts"), in the same commit as the image, which names their count, size and
// checksum. Parts that come down wait in the store until their image comes, which takes the
// whole picture only, exactly as it was sent.
class MirrorImageParts {
public:
    static constexpr const char *collection = "imageParts";
    // Raw bytes of one part: well inside a document's 1 MiB once encoded. Other machines
    // take no larger part.
    static constexpr int partBytes = 512 * 1024;

    struct Split {
        QString sum;
        qint64 size = 0;
        QList<MirrorDocument> parts;
    };
    // The part documents of an image's bytes; imageId is the image's document id.
    static Split split(const QString &imageId, const QByteArray &data);

    explicit MirrorImageParts(SqliteDatabase *db) : m_db(db) {}

    // Keeps a part that came down until its image comes.
    void stage(const MirrorDocument &part);
    // The image's bytes, once every part the image document names is here.
    std::optional<QByteArray> assemble(const QString &imageId, const QVariantMap &fields) const;
    // Forgets the parts of an image that was taken, or will never be.
    void drop(const QString &imageId);

private:
    SqliteDatabase *m_db;
};

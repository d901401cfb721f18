#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class AImage;
class Message;
class SqliteDatabase;
class SqliteStatement;

// How an image is stored (the "image" table, its bytes read apart) and mirrored (the
// "images" collection; its bytes go in parts of their own, see MirrorImageParts).
struct AImageCodec {
    static constexpr const char *table = "image";
    static constexpr const char *collection = "images";
    // The document field naming the image's message.
    static constexpr const char *parentField = "messageId";
    // The row as every reader selects it, without the bytes; add a WHERE clause as needed.
    static constexpr const char *select = "SELECT id, messageId, createdAt FROM image";
    static constexpr const char *selectData = "SELECT data FROM image WHERE id=?";

    // Inserts or updates the row, with the bytes only when they changed; `why` says what
    // failed.
    static bool write(SqliteDatabase *db, const AImage *image, QString *why);
    // A new image of `message` from a selected row, marked as on disk; its bytes stay there.
    static AImage *read(const SqliteStatement &row, Message *message);
    // The mirrored document's fields of a selected row and its bytes: their size, how many
    // parts carry them and their checksum.
    static QVariantMap document(const SqliteStatement &row, qint64 size, qint64 parts,
                                const QString &sum);
    // Sets the image's fields from a mirrored document, with its bytes in "data", and adds
    // it to `message`.
    static void apply(AImage *image, const QVariantMap &fields, Message *message);
};

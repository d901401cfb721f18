#pragma once

#include <QString>
#include <QVariantMap>

class Annotation;
class Message;
class SqliteDatabase;
class SqliteStatement;

// How a citation is stored (the "annotation" table) and mirrored (the "citations"
// collection).
struct AnnotationCodec {
    static constexpr const char *table = "annotation";
    static constexpr const char *collection = "citations";
    // The document field naming the citation's message.
    static constexpr const char *parentField = "messageId";
    // The row as every reader selects it; add a WHERE clause as needed.
    static constexpr const char *select =
        "SELECT id, messageId, createdAt, type, url, title FROM annotation";

    // Inserts or updates the row; `why` says what failed.
    static bool write(SqliteDatabase *db, const Annotation *annotation, QString *why);
    // A new citation of `message` from a selected row, marked as on disk.
    static Annotation *read(const SqliteStatement &row, Message *message);
    // The mirrored document's fields of a selected row.
    static QVariantMap document(const SqliteStatement &row);
    // Sets the citation's fields from a mirrored document and adds it to `message`.
    static void apply(Annotation *annotation, const QVariantMap &fields, Message *message);
};

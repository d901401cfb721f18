#pragma once

#include <QString>
#include <QVariantMap>

class AiChat;
class Message;
class SqliteDatabase;
class SqliteStatement;

// How a message is stored (the "message" table) and mirrored (the "messages" collection).
struct MessageCodec {
    static constexpr const char *table = "message";
    static constexpr const char *collection = "messages";
    // The document field naming the message's chat.
    static constexpr const char *parentField = "chatId";
    // The row as every reader selects it; add a WHERE clause as needed.
    static constexpr const char *select =
        "SELECT id, chatId, role, content, createdAt, promptTokens, completionTokens, tools, "
        "usedWebSearch, ending, endingDetail FROM message";

    // Inserts or updates the row; `why` says what failed.
    static bool write(SqliteDatabase *db, const Message *message, QString *why);
    // A new message of `chat` from a selected row, marked as on disk.
    static Message *read(const SqliteStatement &row, AiChat *chat);
    // The row holds an answer still arriving.
    static bool arriving(const SqliteStatement &row);
    // The mirrored document's fields of a selected row.
    static QVariantMap document(const SqliteStatement &row);
    // Sets the message's fields from a mirrored document and puts it in `chat` (none: in no
    // chat).
    static void apply(Message *message, const QVariantMap &fields, AiChat *chat);
};

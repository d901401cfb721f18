#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>

class Agent;
class AiChat;
class SqliteDatabase;
class SqliteStatement;

// How a chat is stored (the "chat" table) and mirrored (the "chats" collection).
struct AiChatCodec {
    static constexpr const char *table = "chat";
    static constexpr const char *collection = "chats";
    // The document field naming the chat's assistant.
    static constexpr const char *parentField = "agentId";
    // The row as every reader selects it; add a WHERE clause as needed.
    static constexpr const char *select =
        "SELECT id, title, createdAt, updatedAt, agentId FROM chat";

    // Inserts or updates the row; `why` says what failed.
    static bool write(SqliteDatabase *db, const AiChat *chat, QString *why);
    // A new chat from a selected row, marked as on disk; its assistant is linked apart.
    static AiChat *read(const SqliteStatement &row);
    // The row's assistant; null when it has none.
    static QUuid agentId(const SqliteStatement &row);
    // The mirrored document's fields of a selected row.
    static QVariantMap document(const SqliteStatement &row);
    // Sets the chat's fields from a mirrored document; `agent` is the one it names, if here.
    static void apply(AiChat *chat, const QVariantMap &fields, Agent *agent);
};

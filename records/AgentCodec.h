#pragma once

#include <QString>
#include <QVariantMap>

class Agent;
class SqliteDatabase;
class SqliteStatement;

// How an assistant is stored (the "agent" table) and mirrored (the "assistants" collection).
struct AgentCodec {
    static constexpr const char *table = "agent";
    static constexpr const char *collection = "assistants";
    // The row as every reader selects it; add a WHERE clause as needed.
    static constexpr const char *select =
        "SELECT id, name, modelId, temperature, systemPromt, "
        "isDefault, isDefaultInt, createdAt, maxTokens FROM agent";

    // Inserts or updates the row; `why` says what failed.
    static bool write(SqliteDatabase *db, const Agent *agent, QString *why);
    // A new assistant from a selected row, marked as on disk.
    static Agent *read(const SqliteStatement &row);
    // The mirrored document's fields of a selected row.
    static QVariantMap document(const SqliteStatement &row);
    // Sets the assistant's fields from a mirrored document.
    static void apply(Agent *agent, const QVariantMap &fields);
};

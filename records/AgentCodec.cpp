/*
 * Carries an assistant between its table row, its object and its mirrored document. Reading a row
 * fills the fields directly, while applying a document goes through the setters, so only the
 * latter signals changes.
 */
#include "records/AgentCodec.h"

#include "core/OneLineText.h"
#include "records/Agent.h"
#include "records/RecordCodec.h"

#include <algorithm>

using namespace RecordCodec;

bool AgentCodec::write(SqliteDatabase *db, const Agent *a, QString *why)
{
    // The id decides: a new one inserts a row, a known one updates that row in place.
    auto q = db->prepare(
        "INSERT INTO agent(id, name, modelId, temperature, systemPromt, isDefault, "
        "isDefaultInt, createdAt, maxTokens) VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE "
        "SET name=excluded.name, modelId=excluded.modelId, temperature=excluded.temperature, "
        "systemPromt=excluded.systemPromt, isDefault=excluded.isDefault, "
        "isDefaultInt=excluded.isDefaultInt, createdAt=excluded.createdAt, "
        "maxTokens=excluded.maxTokens");
    if (!q)
        return false;
    q->bind(1, storeId(a->id())).bind(2, a->m_name).bind(3, a->m_modelId);
    q->bind(4, a->m_temperature).bind(5, a->m_systemPromt);
    // The cast picks the integer overload; a plain int would be ambiguous between qint64 and
    // double.
    q->bind(6, qint64(a->m_isDefault ? 1 : 0)).bind(7, a->m_isDefaultInt);
    q->bind(8, toMs(a->createdAt())).bind(9, a->m_maxTokens);
    return run(*q, why);
}

Agent *AgentCodec::read(const SqliteStatement &row)
{
    auto *a = new Agent;
    // Column numbers follow the order in AgentCodec::select, here and in document; a column added
    // there in the middle shifts those after it.
    a->m_id = idFrom(row.text(0));
    a->m_name = OneLineText::cleaned(row.text(1));
    a->m_modelId = row.text(2);
    a->m_temperature = row.real(3);
    a->m_systemPromt = row.text(4);
    a->m_isDefault = row.int64(5) != 0;
    a->m_isDefaultInt = row.int64(6);
    a->m_createdAt = fromMs(row.int64(7));
    // Going around setMaxTokens skips its lower bound, so it is applied here: a stored -1 reads as
    // 0.
    a->m_maxTokens = std::max<qint64>(row.int64(8), 0);
    a->m_persisted = true;
    return a;
}

QVariantMap AgentCodec::document(const SqliteStatement &row)
{
    // Column 6, isDefaultInt, is left out because setIsDefault derives it again when the document
    // is applied.
    return {{"name", row.text(1)},
            {"modelId", row.text(2)},
            {"temperature", row.real(3)},
            {"systemPromt", row.text(4)},
            {"isDefault", row.int64(5) != 0},
            {"createdAt", row.int64(7)},
            {"maxTokens", row.int64(8)}};
}

void AgentCodec::apply(Agent *a, const QVariantMap &f)
{
    a->setName(f.value("name").toString());
    a->setModelId(f.value("modelId").toString());
    a->setTemperature(f.value("temperature").toDouble());
    a->setSystemPromt(f.value("systemPromt").toString());
    a->setIsDefault(f.value("isDefault").toBool());
    a->setCreatedAt(timeOf(f.value("createdAt")));
    // Absent in documents of versions before it: the model's default.
    a->setMaxTokens(f.value("maxTokens").toLongLong());
}

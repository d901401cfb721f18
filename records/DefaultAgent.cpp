/*
 * Finds the default assistant or creates it, trying in turn an agent already flagged as default,
 * an agent with the fixed id, and a new one.
 */
#include "records/DefaultAgent.h"

#include "records/Agent.h"
#include "records/RecordStore.h"

QUuid defaultAgentId()
{
    // A name-based id: derived, not stored, so every build and machine agrees on it.
    static const QUuid id =
        QUuid::createUuidV5(QUuid(), QByteArrayLiteral("tavix:default-assistant"));
    return id;
}

Agent *ensureDefaultAgent(RecordStore *store)
{
    const auto existing = store->fetch<Agent>([](const Agent *a) { return a->isDefault(); }, {}, 1);
    if (!existing.isEmpty())
        return existing.first();
    // An agent with this id that lost its flag is flagged again, because a new one would have the
    // same id.
    if (auto *kept = qobject_cast<Agent *>(store->find(defaultAgentId()))) {
        kept->setIsDefault(true);
        return kept;
    }
    auto *agent =
        new Agent(QStringLiteral("TX AI"), store->languageModels().defaultModel(), QString());
    // Set before insert(), so the record enters the store under the fixed id.
    agent->m_id = defaultAgentId();
    agent->setIsDefault(true);
    store->insert(agent);
    return agent;
}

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

Agent *ensureDefaultAgent(RecordStore *context)
{
    const auto existing =
        context->fetch<Agent>([](const Agent *a) { return a->isDefault(); }, {}, 1);
    if (!existing.isEmpty())
        return existing.first();
    if (auto *kept = qobject_cast<Agent *>(context->find(defaultAgentId()))) {
        kept->setIsDefault(true);
        return kept;
    }
    auto *agent =
        new Agent(QStringLiteral("TX AI"), context->languageModels().defaultModel(), QString());
    agent->m_id = defaultAgentId();
    agent->setIsDefault(true);
    context->insert(agent);
    return agent;
}

#include "records/DefaultAgent.h"

#include "core/ModelCatalog.h"
#include "records/Agent.h"
#include "records/ModelContext.h"

QUuid defaultAgentId()
{
    // A name-based id: derived, not stored, so every build and machine agrees on it.
    static const QUuid id =
        QUuid::createUuidV5(QUuid(), QByteArrayLiteral("tavix:default-assistant"));
    return id;
}

Agent *ensureDefaultAgent(ModelContext *context)
{
    const auto existing =
        context->fetch<Agent>([](const Agent *a) { return a->isDefault(); }, {}, 1);
    if (!existing.isEmpty())
        return existing.first();
    if (auto *kept = qobject_cast<Agent *>(context->find(defaultAgentId()))) {
        kept->setIsDefault(true);
        return kept;
    }
    auto *agent = new Agent(QStringLiteral("TX AI"), ModelCatalog::defaultModel(), QString());
    agent->m_id = defaultAgentId();
    agent->setIsDefault(true);
    context->insert(agent);
    return agent;
}

#include "records/DefaultAgent.h"

#include "core/ModelCatalog.h"
#include "records/Agent.h"
#include "records/ModelContext.h"

Agent *ensureDefaultAgent(ModelContext *context)
{
    const auto existing =
        context->fetch<Agent>([](const Agent *a) { return a->isDefault(); }, {}, 1);
    if (!existing.isEmpty())
        return existing.first();
    auto *agent = new Agent(QStringLiteral("TX AI"), ModelCatalog::defaultModel(), QString());
    agent->setIsDefault(true);
    context->insert(agent);
    return agent;
}

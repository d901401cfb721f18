/*
 * Keeps an assistant's settings and the list of chats that use it. Setters return early when
 * nothing changes; otherwise they store the value, call touch and then signal.
 */
#include "records/Agent.h"

#include "core/OneLineText.h"
#include "records/AiChat.h"
#include "records/RecordStore.h"

#include <algorithm>

Agent::Agent(QObject *parent)
    : Record(parent), m_modelId(LanguageModelCatalog::builtIn().defaultModel().id)
{}

Agent::Agent(const QString &name, const LanguageModel &model, const QString &systemPromt)
    : Record(nullptr)
{
    m_name = OneLineText::cleaned(name);
    m_modelId = model.id;
    m_systemPromt = systemPromt;
    m_isDefaultInt = m_isDefault ? 1 : 0;
}

void Agent::setName(const QString &value)
{
    // Cleaned before comparing, so a name that differs only in what cleaning removes counts as
    // unchanged.
    const QString name = OneLineText::cleaned(value);
    if (m_name == name)
        return;
    m_name = name;
    touch();
    emit nameChanged();
}

void Agent::setModelId(const QString &value)
{
    if (m_modelId == value)
        return;
    m_modelId = value;
    touch();
    emit modelIdChanged();
    // The model is looked up from the id, so a new id changes both properties.
    emit modelChanged();
}

LanguageModel Agent::model() const
{
    const RecordStore *owner = store();
    return (owner ? owner->languageModels() : LanguageModelCatalog::builtIn()).model(m_modelId);
}

void Agent::setMaxTokens(qint64 value)
{
    // With 0 held, setting -5 becomes 0 and ends at the next check, without a signal.
    value = std::max<qint64>(value, 0);
    if (m_maxTokens == value)
        return;
    m_maxTokens = value;
    touch();
    emit maxTokensChanged();
}

void Agent::setTemperature(double value)
{
    if (m_temperature == value)
        return;
    m_temperature = value;
    touch();
    emit temperatureChanged();
}

void Agent::setSystemPromt(const QString &value)
{
    if (m_systemPromt == value)
        return;
    m_systemPromt = value;
    touch();
    emit systemPromtChanged();
}

void Agent::setIsDefault(bool value)
{
    // Both fields are compared, so a pair that disagrees, such as true with 0, is still brought
    // into line.
    if (m_isDefault == value && m_isDefaultInt == (value ? 1 : 0))
        return;
    m_isDefault = value;
    m_isDefaultInt = value ? 1 : 0;
    touch();
    emit isDefaultChanged();
}

// Called from AiChat::setAgent, which touches the chat; the assistant itself is not touched, as
// its row holds no chats.
void Agent::linkChat(AiChat *chat)
{
    if (m_chats.contains(chat))
        return;
    m_chats.append(chat);
    emit chatsChanged();
}

void Agent::unlinkChat(AiChat *chat)
{
    if (m_chats.removeOne(chat))
        emit chatsChanged();
}

#include "records/AiChat.h"

#include "core/OneLineText.h"
#include "records/Agent.h"
#include "records/Message.h"
#include "records/RecordStore.h"

#include <algorithm>

AiChat::AiChat(QObject *parent) : Record(parent) {}

AiChat::AiChat(const QString &title, const QDateTime &createdAt) : Record(nullptr)
{
    setCreatedAt(createdAt);
    m_updatedAt = createdAt;
    m_title = OneLineText::cleaned(title);
}

void AiChat::setTitle(const QString &value)
{
    const QString title = OneLineText::cleaned(value);
    if (m_title == title)
        return;
    m_title = title;
    touch();
    emit titleChanged();
}

void AiChat::setUpdatedAt(const QDateTime &value)
{
    if (m_updatedAt == value)
        return;
    m_updatedAt = value;
    touch();
    emit updatedAtChanged();
}

void AiChat::setAgent(Agent *value)
{
    if (m_agent == value)
        return;
    if (m_agent)
        m_agent->unlinkChat(this);
    m_agent = value;
    if (m_agent) {
        m_agent->linkChat(this);
        if (store() && !m_agent->store())
            store()->insert(m_agent);
    }
    touch();
    emit agentChanged();
}

const QList<Message *> &AiChat::messages() const
{
    ensureLoaded(0);
    return m_messages;
}

QList<Message *> AiChat::sortedMessages() const
{
    // Ties (only in stores written before creation times were kept apart) keep the order the
    // store loaded them in.
    QList<Message *> list = messages();
    std::stable_sort(list.begin(), list.end(), [](const Message *a, const Message *b) {
        return a->createdAt() < b->createdAt();
    });
    return list;
}

void AiChat::appendMessage(Message *message)
{
    if (message)
        message->setChat(this);
}

bool AiChat::sameAs(const AiChat *other) const
{
    return other && other->id() == id() && other->createdAt() == createdAt();
}

void AiChat::linkMessage(Message *message)
{
    ensureLoaded(0);
    if (m_messages.contains(message))
        return;
    // A new message comes after every message already in the chat, even when both were made
    // in the same millisecond (a prompt and its answer are): the order of a conversation never
    // rests on a tie, here or on any machine the chat reaches. A message from another machine
    // already has its place, whatever order the cloud delivers a chat's messages in.
    if (!message->isPersisted() && !message->arrived()) {
        QDateTime newest;
        for (const Message *m : std::as_const(m_messages))
            newest = std::max(newest, m->createdAt());
        if (newest.isValid() && message->createdAt() <= newest)
            message->setCreatedAt(newest.addMSecs(1));
    }
    m_messages.append(message);
    emit messagesChanged();
}

void AiChat::unlinkMessage(Message *message)
{
    if (m_messages.removeOne(message))
        emit messagesChanged();
}

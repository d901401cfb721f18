/*
 * Holds a citation's optional texts and its link to a message. Each setter returns early when
 * nothing changes, so touch() and the signals follow real changes only.
 */
#include "records/Annotation.h"

#include "core/OneLineText.h"
#include "records/Message.h"
#include "records/RecordStore.h"

Annotation::Annotation(QObject *parent) : Record(parent) {}

void Annotation::setField(std::optional<QString> &field, const std::optional<QString> &value)
{
    if (field == value)
        return;
    field = value;
    touch();
    emit changed();
}

void Annotation::setType(const std::optional<QString> &value)
{
    setField(m_type, value);
}
void Annotation::setUrl(const std::optional<QString> &value)
{
    setField(m_url, value);
}
void Annotation::setTitle(const std::optional<QString> &value)
{
    // An absent title stays absent; only a present one is cleaned.
    setField(m_title, value ? std::optional(OneLineText::cleaned(*value)) : std::nullopt);
}

void Annotation::setMessage(Message *value)
{
    if (m_message == value)
        return;
    if (m_message)
        m_message->unlinkAnnotation(this);
    m_message = value;
    if (m_message) {
        m_message->linkAnnotation(this);
        // When just one end is in a store, the other end is inserted there too, so a linked pair
        // is not left half stored.
        if (store() && !m_message->store())
            store()->insert(m_message);
        else if (m_message->store() && !store())
            m_message->store()->insert(this);
    }
    touch();
    emit messageChanged();
}

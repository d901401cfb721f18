/*
 * Holds an image's bytes and its link to a message, keeping both ends of that link in step.
 */
#include "records/AImage.h"

#include "records/Message.h"
#include "records/RecordStore.h"

AImage::AImage(QObject *parent) : Record(parent) {}

AImage::AImage(const QByteArray &data, Message *message) : Record(nullptr)
{
    m_data = data;
    setMessage(message);
}

QByteArray AImage::data() const
{
    ensureLoaded(0);
    return m_data;
}

void AImage::setData(const QByteArray &value)
{
    // Loading first makes the comparison run against the stored bytes, not an m_data still unread.
    ensureLoaded(0);
    if (m_data == value)
        return;
    m_data = value;
    m_dataDirty = true;
    touch();
    emit dataChanged();
}

void AImage::setMessage(Message *value)
{
    if (m_message == value)
        return;
    if (m_message)
        m_message->unlinkImage(this);
    m_message = value;
    if (m_message) {
        m_message->linkImage(this);
        // Whichever side is already in a store brings the other one in.
        if (store() && !m_message->store())
            store()->insert(m_message);
        else if (m_message->store() && !store())
            m_message->store()->insert(this);
    }
    touch();
    emit messageChanged();
}

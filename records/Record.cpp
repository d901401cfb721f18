#include "records/Record.h"

#include "records/RecordStore.h"

Record::Record(QObject *parent) : QObject(parent) {}

void Record::setCreatedAt(const QDateTime &value)
{
    if (m_createdAt == value)
        return;
    m_createdAt = value;
    touch();
    emit createdAtChanged();
}

void Record::touch()
{
    if (m_context && !m_loading)
        m_context->markChanged(this);
}

void Record::ensureLoaded(int relation) const
{
    const unsigned bit = 1u << relation;
    if (m_loaded & bit)
        return;
    m_loaded |= bit;
    if (m_context && m_persisted)
        m_context->loadRelation(const_cast<Record *>(this), relation);
}

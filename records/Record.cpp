/*
 * Reports field changes to the store and asks it for related lists on first read, as long as the
 * record has a store.
 */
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
    if (m_store && !m_loading)
        m_store->markChanged(this);
}

void Record::ensureLoaded(int relation) const
{
    const unsigned bit = 1u << relation;
    if (m_loaded & bit)
        return;
    // The bit is set before the load, so a nested read of the same relation returns at once.
    m_loaded |= bit;
    if (m_store && m_persisted)
        m_store->loadRelation(const_cast<Record *>(this), relation);
}

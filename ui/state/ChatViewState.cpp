/*
 * Holds three independent message ids for the views; each setter ignores an unchanged id and
 * stores a new one before its signal, so bindings read the new value.
 */
#include "ui/state/ChatViewState.h"

void ChatViewState::setHoveredMessageID(const QString &id)
{
    if (m_hoveredMessageID == id)
        return;
    m_hoveredMessageID = id;
    emit hoveredMessageIDChanged();
}

void ChatViewState::setOpenedAnnotationsFor(const QString &id)
{
    if (m_openedAnnotationsFor == id)
        return;
    m_openedAnnotationsFor = id;
    emit openedAnnotationsForChanged();
}

void ChatViewState::setTextCopiedId(const QString &id)
{
    if (m_textCopiedId == id)
        return;
    m_textCopiedId = id;
    emit textCopiedIdChanged();
}

#include "ConversationScrollState.h"

#include "core/Clock.h"

ConversationScrollState::ConversationScrollState(QObject *parent) : QObject(parent) {}

void ConversationScrollState::updateGeometry(double contentY, double contentHeight,
                                             double viewportHeight)
{
    const bool near = contentY >= contentHeight - viewportHeight - nearBottomTolerance;
    if (near == m_nearBottom)
        return;
    m_nearBottom = near;
    emit nearBottomChanged();
    if (!m_userHasScrolled)
        setShow(!near);
}

void ConversationScrollState::userStartedScrolling()
{
    setUserHasScrolled(true);
    setShow(true);
}

void ConversationScrollState::loadingChanged(const QString &messageId)
{
    if (messageId.isEmpty())
        return;
    setUserHasScrolled(false);
    setShow(false);
}

void ConversationScrollState::newestContentChanged()
{
    if (!m_userHasScrolled && !m_show)
        scrollToBottomLater();
}

void ConversationScrollState::chatChanged()
{
    scrollToBottomLater();
}

void ConversationScrollState::buttonPressed()
{
    setShow(false);
    emit scrollToBottomRequested(buttonScrollMs);
}

void ConversationScrollState::scrollToBottomLater()
{
    // Next turn of the loop, so the new content is laid out first.
    Clock::after(0, this, [this] {
        emit scrollToBottomRequested(automaticScrollMs);
        setUserHasScrolled(false);
    });
}

void ConversationScrollState::setShow(bool value)
{
    if (value == m_show)
        return;
    m_show = value;
    emit showScrollToBottomChanged();
}

void ConversationScrollState::setUserHasScrolled(bool value)
{
    if (value == m_userHasScrolled)
        return;
    m_userHasScrolled = value;
    emit userHasScrolledChanged();
}

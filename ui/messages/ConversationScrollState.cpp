#include "ConversationScrollState.h"

#include "core/Clock.h"

#include <cmath>

ConversationScrollState::ConversationScrollState(QObject *parent) : QObject(parent) {}

void ConversationScrollState::updateGeometry(double contentY, double contentHeight,
                                             double viewportHeight, double runwayShown)
{
    // The first report is where the view starts, not a change.
    const bool resized = m_contentHeight >= 0 &&
                         (contentHeight != m_contentHeight || viewportHeight != m_viewportHeight);
    m_contentHeight = contentHeight;
    m_viewportHeight = viewportHeight;
    const bool wasAtEnd = m_atEnd;
    // Scrolled to the end rests on a whole pixel, up to one short of a fractional end.
    m_atEnd = contentY >= contentHeight - viewportHeight - 1;
    const bool near = contentY >= contentHeight - viewportHeight - nearBottomTolerance;
    const bool nearChanged = near != m_nearBottom;
    m_nearBottom = near;
    // Following, or resting at the very end: growth keeps the end in view. The last text of
    // an answer is laid out after its loading mark clears, and must not be left below.
    if (following() || (resized && wasAtEnd && !m_userHasScrolled)) {
        setShow(false);
        if (resized) {
            // Growth takes from the runway, so the content's end stays where it is; past it,
            // a followed answer gets a new runway and the view jumps to the new end.
            const double content = contentHeight - runwayShown;
            const double step = runwayFor(viewportHeight);
            if (m_end >= 0 && content <= m_end && m_end - content <= step)
                setRunway(std::round(m_end - content));
            else if (following())
                setRunway(std::round(step));
            m_end = content + m_runway;
        }
        // Only once the view has laid out the runway asked for is its end the one to go to.
        if (resized && !m_atEnd && std::abs(runwayShown - m_runway) < 0.5)
            emit scrollToBottomRequested(0);
    } else if (nearChanged && !m_userHasScrolled) {
        setShow(!near);
    }
    if (nearChanged)
        emit nearBottomChanged();
}

void ConversationScrollState::userStartedScrolling()
{
    setUserHasScrolled(true);
    setShow(true);
}

void ConversationScrollState::loadingChanged(const QString &messageId)
{
    m_answering = !messageId.isEmpty();
    if (!m_answering)
        return;
    setUserHasScrolled(false);
    setShow(false);
}

void ConversationScrollState::newestContentChanged()
{
    // At the end, growth is followed as it is laid out (updateGeometry): a scroll now would
    // only wake the loop once more for each update of a streaming answer.
    if (following()) {
        if (!m_atEnd)
            scrollToBottomLater(0);
    } else if (!m_userHasScrolled && !m_show)
        scrollToBottomLater(automaticScrollMs);
}

void ConversationScrollState::chatChanged()
{
    m_end = -1;
    setRunway(0);
    scrollToBottomLater(automaticScrollMs);
}

void ConversationScrollState::buttonPressed()
{
    setShow(false);
    emit scrollToBottomRequested(buttonScrollMs);
}

void ConversationScrollState::scrollToBottomLater(int durationMs)
{
    // Next turn of the loop, so the new content is laid out first; one scroll for all the
    // pieces that arrived meanwhile.
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    Clock::after(0, this, [this, durationMs] {
        m_scrollPending = false;
        emit scrollToBottomRequested(durationMs);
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

void ConversationScrollState::setRunway(double value)
{
    if (value == m_runway)
        return;
    m_runway = value;
    emit runwayChanged();
}

void ConversationScrollState::setUserHasScrolled(bool value)
{
    if (value == m_userHasScrolled)
        return;
    m_userHasScrolled = value;
    emit userHasScrolledChanged();
}

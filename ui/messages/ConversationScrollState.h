#pragma once

#include <QObject>

// The conversation pane's scroll rules: following (stays at the bottom while an answer
// streams), offered (away from the bottom after layout; the button shows) and detached (the
// user scrolled by hand; the button stays and nothing scrolls by itself). While an answer
// streams and the user has not scrolled, every layout that leaves the end out of view jumps
// back to it, however far the answer grew; a jump costs one frame where an animation per
// piece would redraw the pane sixty times a second.
class ConversationScrollState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showScrollToBottom READ showScrollToBottom NOTIFY showScrollToBottomChanged)
    Q_PROPERTY(bool userHasScrolled READ userHasScrolled NOTIFY userHasScrolledChanged)
    Q_PROPERTY(bool nearBottom READ nearBottom NOTIFY nearBottomChanged)
public:
    static constexpr double nearBottomTolerance = 50;
    static constexpr int automaticScrollMs = 200;
    static constexpr int buttonScrollMs = 300;

    explicit ConversationScrollState(QObject *parent = nullptr);

    bool showScrollToBottom() const { return m_show; }
    bool userHasScrolled() const { return m_userHasScrolled; }
    bool nearBottom() const { return m_nearBottom; }

    // After every layout or scroll.
    Q_INVOKABLE void updateGeometry(double contentY, double contentHeight, double viewportHeight);
    // The user began dragging, wheeling or pulling the scroll bar.
    Q_INVOKABLE void userStartedScrolling();
    // `isLoadingFor` changed; an empty id means idle.
    Q_INVOKABLE void loadingChanged(const QString &messageId);
    // The newest message's text changed, or a new newest message arrived.
    Q_INVOKABLE void newestContentChanged();
    Q_INVOKABLE void chatChanged();
    Q_INVOKABLE void buttonPressed();

signals:
    void showScrollToBottomChanged();
    void userHasScrolledChanged();
    void nearBottomChanged();
    // The view scrolls the bottom anchor into view over `durationMs` (0: at once).
    void scrollToBottomRequested(int durationMs);

private:
    void setShow(bool value);
    void setUserHasScrolled(bool value);
    void scrollToBottomLater(int durationMs);
    bool following() const { return m_answering && !m_userHasScrolled; }

    bool m_show = false;
    bool m_userHasScrolled = false;
    bool m_nearBottom = true;
    bool m_answering = false;
    bool m_scrollPending = false;
    bool m_atEnd = true;
    double m_contentHeight = -1;
    double m_viewportHeight = -1;
};

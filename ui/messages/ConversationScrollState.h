#pragma once

#include <QObject>

// The conversation pane's scroll rules: following (stays at the bottom while an answer
// streams), offered (away from the bottom after layout; the button shows) and detached (the
// user scrolled by hand; the button stays and nothing scrolls by itself). While an answer
// streams and the user has not scrolled, every layout that leaves the end out of view jumps
// back to it, however far the answer grew; a jump costs one frame where an animation per
// piece would redraw the pane sixty times a second.
//
// A jump moves the whole pane, and without a GPU redrawing it costs several times what drawing
// the new line does. So a followed answer keeps a runway of blank room below its end, a quarter
// of the view: it grows into the runway while the view stands still, and only once the runway is
// used up does the view jump, by a runway's height. The runway stays under the finished answer
// until the chat changes.
class ConversationScrollState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showScrollToBottom READ showScrollToBottom NOTIFY showScrollToBottomChanged)
    Q_PROPERTY(bool userHasScrolled READ userHasScrolled NOTIFY userHasScrolledChanged)
    Q_PROPERTY(bool nearBottom READ nearBottom NOTIFY nearBottomChanged)
    // Blank room the view keeps below the content, in pixels.
    Q_PROPERTY(double runway READ runway NOTIFY runwayChanged)
public:
    static constexpr double nearBottomTolerance = 50;
    static constexpr int automaticScrollMs = 200;
    static constexpr int buttonScrollMs = 300;

    explicit ConversationScrollState(QObject *parent = nullptr);

    bool showScrollToBottom() const { return m_show; }
    bool userHasScrolled() const { return m_userHasScrolled; }
    bool nearBottom() const { return m_nearBottom; }
    double runway() const { return m_runway; }
    // The runway a followed answer gets in a view this high.
    static double runwayFor(double viewportHeight) { return viewportHeight / 4; }

    // After every layout or scroll. `contentHeight` is where the content ends, in the same
    // coordinates as `contentY` (a list's estimate of rows it has not built moves its origin,
    // not its end); it includes `runwayShown`, the runway the view has laid out, which lags a
    // change of `runway` by one layout.
    Q_INVOKABLE void updateGeometry(double contentY, double contentHeight, double viewportHeight,
                                    double runwayShown = 0);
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
    void runwayChanged();
    // The view scrolls the bottom anchor into view over `durationMs` (0: at once).
    void scrollToBottomRequested(int durationMs);

private:
    void setShow(bool value);
    void setUserHasScrolled(bool value);
    void scrollToBottomLater(int durationMs);
    void setRunway(double value);
    bool following() const { return m_answering && !m_userHasScrolled; }

    bool m_show = false;
    bool m_userHasScrolled = false;
    bool m_nearBottom = true;
    bool m_answering = false;
    bool m_scrollPending = false;
    bool m_atEnd = true;
    double m_contentHeight = -1;
    double m_viewportHeight = -1;
    double m_runway = 0;
    // Where the content ends, runway included, while growth is filling the runway (-1: nowhere).
    double m_end = -1;
};

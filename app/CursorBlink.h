#pragma once

#include <QObject>
#include <QTimer>

// Text cursors stop blinking after a while without input, as GTK and GNOME do: a cursor that
// blinks forever redraws the window twice a second for nobody, which is most of what an idle
// app costs without a GPU. Any key, click or input-method event brings the blink back. An
// answer streaming in rests the blink at once: the user sent a prompt and reads, and each
// blink would be a frame of its own beside the answer's.
class CursorBlink : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMs = 10000;

    explicit CursorBlink(QObject *parent = nullptr);
    ~CursorBlink() override;

    // Stops the blink now, as a while without input would; input brings it back.
    void rest();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void resume();

    QTimer m_idle;
    int m_flashTime = 0; // the desktop's blink period; 0 when it asks for none
    bool m_stopped = false;
};

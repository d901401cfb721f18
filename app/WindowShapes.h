#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <QWindow>

// Gives the main window its two shapes: 920×800 and fixed while the sign-in screen shows,
// 1300×800 and resizable for the chat. Both centred on the screen.
class WindowShapes : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoginView READ isLoginView WRITE setIsLoginView NOTIFY isLoginViewChanged)
public:
    explicit WindowShapes(QObject *parent = nullptr);

    bool isLoginView() const { return m_isLoginView; }
    void setIsLoginView(bool value);

    // The window the shapes apply to (the main window); none until it exists.
    void setWindow(QWindow *window) { m_window = window; }
    QWindow *window() const { return m_window; }

    static QSize sizeFor(bool loginView);

    // Applies the current shape on the next turn of the main loop; returns at once.
    void update();
    // The job update() queues; does nothing without a window.
    void apply();
    // Centres the window on its screen at the size it has now; does nothing without a window.
    void centre();

signals:
    void isLoginViewChanged();
    void applied();

private:
    static void centre(QWindow *window, QSize size);

    bool m_isLoginView = true;
    QPointer<QWindow> m_window;
};

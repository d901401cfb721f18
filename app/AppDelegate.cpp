/*
 * Passes launch and URL events on to two optional callbacks and prints a line to stdout for each
 * event. The callbacks must be set before their events arrive, since nothing is kept for later.
 */
#include "app/AppDelegate.h"

#include <QScreen>
#include <QWindow>

#include <cstdio>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent) {}

void AppDelegate::writeLine(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    // Output to a pipe or file is buffered, so without the flush a line would show late.
    std::fflush(stdout);
}

void AppDelegate::applicationWillFinishLaunching()
{
    writeLine("[TX] applicationWillFinishLaunching");
    setupFirebase();
}

void AppDelegate::setupFirebase()
{
    if (m_backendSetup)
        m_backendSetup();
}

void AppDelegate::applicationDidFinishLaunching(const QList<QWindow *> &windows)
{
    writeLine("[TX] applicationDidFinishLaunching");
    if (windows.isEmpty() || !windows.first())
        return;
    QWindow *window = windows.first();
    if (QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // On a 1920x1080 area at the origin, an 800x600 window goes to (559, 239).
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        writeLine("[TX] application handle(url)");
        if (m_urlHandler)
            m_urlHandler(url);
    }
}

void AppDelegate::onOpenURL(const QUrl &url)
{
    writeLine("[TX] onOpenURL");
    if (m_urlHandler)
        m_urlHandler(url);
}

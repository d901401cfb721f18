#pragma once

#include "core/Logger.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QWindow;

// The application's delegate: launch events, backend set-up, URLs opened into the app.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using UrlHandler = std::function<bool(const QUrl &)>;

    explicit AppDelegate(QObject *parent = nullptr);

    const Logger logger{QStringLiteral("AppDelegate")};

    // Every URL opened into the application goes to the sign-in handler; its answer is
    // not used.
    void setUrlHandler(UrlHandler handler) { m_urlHandler = std::move(handler); }
    // The backend set-up run at will-finish-launching.
    void setBackendSetup(std::function<void()> setup) { m_backendSetup = std::move(setup); }

    void applicationWillFinishLaunching();
    // Centres the first window, when there is one.
    void applicationDidFinishLaunching(const QList<QWindow *> &windows);
    // The delegate's open-URLs event: one line and one hand-over per URL, in order.
    void openUrls(const QList<QUrl> &urls);
    // The main window's URL action.
    void onOpenURL(const QUrl &url);

    static void writeLine(const char *line);

private:
    void setupFirebase();
    UrlHandler m_urlHandler;
    std::function<void()> m_backendSetup;
};

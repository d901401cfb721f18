/*
 * Shows a startup problem in a QML window with an engine of its own, blocks in a nested event loop
 * until the window hides or its picture is taken, and copies the answer out before the engine
 * goes.
 */
#include "app/StartupProblem.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantMap>

QString StartupProblem::ask(const QString &picture) const
{
    if (picture.isEmpty() && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    QVariantList actions;
    for (const Choice &choice : choices)
        actions.append(QVariantMap{{QStringLiteral("action"), choice.action},
                                   {QStringLiteral("text"), choice.text}});
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("headline"), headline},
                                 {QStringLiteral("detail"), detail},
                                 {QStringLiteral("good"), good},
                                 {QStringLiteral("actions"), actions}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavix/app/StartupProblemWindow.qml")));
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    // When the QML cannot be loaded the caller gets an empty action, the same as for a closed
    // window.
    if (!window)
        return {};

    QEventLoop loop;
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible)
            loop.quit();
    });
    window->show();
    // The loop is the timer's context: if the window is closed within the 500 ms, the pending grab
    // dies with the loop instead of running on captured references that are gone.
    if (!picture.isEmpty()) {
        // Laid out and drawn, then drawn into the file.
        QTimer::singleShot(500, &loop, [window, &picture, &loop] {
            window->grabWindow().save(picture);
            loop.quit();
        });
    }
    loop.exec();
    return window->property("choice").toString();
}

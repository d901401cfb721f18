// How long the assistants window makes a user wait with many assistants in the store.
//   QT_QPA_PLATFORM=offscreen bench_agentview [COUNT]   (default 1,000 assistants)
// Reports: the editor's first list, saving a new assistant (insert, write, list refresh),
// selecting another assistant, and the window's first drawn frame.
#include "records/Agent.h"
#include "records/DefaultAgent.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"
#include "ui/assistants/AssistantEditorController.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Links the statically built module into the program; the "import Tavix" below depends on it.
Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {
// Works from nanoseconds because elapsed() gives whole milliseconds, too coarse for steps that
// take a fraction of one. The timer keeps running.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // An argument that is not a number becomes 0, which leaves only what ensureDefaultAgent
    // provides.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    QString error;
    auto container = StoreFile::open(dir.path(), &error);
    if (!container) {
        std::fprintf(stderr, "cannot open store: %s\n", qPrintable(error));
        return 1;
    }
    RecordStore *context = container->store();
    ensureDefaultAgent(context);
    for (int i = 0; i < count; ++i) {
        auto *a = new Agent(context);
        a->setName(QStringLiteral("Assistant %1").arg(i));
        // Spaces the creation times about a second apart, each assistant older than the one
        // before.
        a->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-i));
        context->insert(a);
    }
    context->save();
    std::printf("assistants in store: %d\n", count);

    QElapsedTimer t;
    t.start();
    AssistantEditorController editor(context);
    std::printf("editor with its first list: %.2f ms (%d listed)\n", ms(t),
                editor.agents()->count());

    constexpr int rounds = 50;
    t.restart();
    // The mean covers all three calls, with the store already holding the assistants inserted
    // above.
    for (int i = 0; i < rounds; ++i) {
        editor.newAgent();
        editor.setName(QStringLiteral("New %1").arg(i));
        editor.save();
    }
    std::printf("save of a new assistant: %.3f ms each (mean of %d)\n", ms(t) / rounds, rounds);

    t.restart();
    // Steps through the list in sevens: with 1,000 or more listed, the rows are 0, 7, 14 and so on
    // to 343, so each round picks another one. The remainder keeps the index inside a shorter
    // list.
    for (int i = 0; i < rounds; ++i)
        editor.select(static_cast<Agent *>(editor.agents()->get(i * 7 % editor.agents()->count())));
    std::printf("select an assistant: %.3f ms each\n", ms(t) / rounds);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(900, 800);
    // The engine and the empty window exist by now, so the figure covers compiling the QML,
    // creating the view and drawing it.
    t.restart();
    QQmlComponent component(&engine);
    component.setData("import Tavix\nAgentView {}", QUrl());
    auto *view = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("recordStore"), QVariant::fromValue<QObject *>(context)}}));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(900, 800));
    bool drawn = false;
    // frameSwapped comes with each frame, so the flag lets only the first one count. A threaded
    // render loop emits it from the render thread; with app as the context, the lambda still runs
    // on the main thread, where drawn and t live.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&] {
        if (!drawn) {
            drawn = true;
            std::printf("assistants window to first frame: %.2f ms\n", ms(t));
            app.quit();
        }
    });
    window.show();
    return app.exec();
}

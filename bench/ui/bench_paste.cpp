// How long a paste of a large text holds the GUI thread in the composer: the real ChatInputView
// (its TextArea, PromptMetrics and ComposerController) in an offscreen window, the text pasted
// with Ctrl+V from the clipboard. Every call into the window (the key press, each turn of the
// event loop with its layout, timers and frames) is timed until the window is quiet again; the
// worst is printed beside the total, then the same for one key typed after the paste.
//   QT_QPA_PLATFORM=offscreen bench_paste [KB ...]   (default 256 1024 5120)
#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "chat/RemoteImageLoader.h"
#include "records/DefaultAgent.h"
#include "records/StoreFile.h"
#include "ui/state/AppState.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {

struct Stall {
    double worstMs = 0;
    double totalMs = 0;
};

// Lines of code of varied length, about 80 characters each, up to `bytes`.
QString codeLike(qsizetype bytes)
{
    QString text;
    text.reserve(bytes + 200);
    for (int i = 0; text.size() < bytes; ++i) {
        switch (i % 4) {
        case 0:
            text += QStringLiteral("func handler%1(request: Request) -> Response {\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("    let value%1 = compute(request.items[%1], \"a string "
                                   "literal here\") // why\n")
                        .arg(i);
            break;
        case 2:
            text += QStringLiteral("    return Response(status: 200, body: value%1.encoded(), "
                                   "headers: [:], cached: false)\n")
                        .arg(i - 1);
            break;
        default:
            text += QStringLiteral("}\n");
        }
    }
    return text;
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Times `work`, then every turn of the event loop until none took over a millisecond for
// 300 ms in a row.
template <typename Work> Stall timed(const Work &work)
{
    Stall stall;
    QElapsedTimer total;
    QElapsedTimer call;
    total.start();
    call.start();
    work();
    stall.worstMs = call.nsecsElapsed() / 1e6;
    QElapsedTimer quiet;
    quiet.start();
    double busyUntil = total.nsecsElapsed() / 1e6;
    while (quiet.elapsed() < 300) {
        call.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = call.nsecsElapsed() / 1e6;
        stall.worstMs = std::max(stall.worstMs, ms);
        if (ms > 1) {
            quiet.restart();
            busyUntil = total.nsecsElapsed() / 1e6;
        }
        QThread::msleep(1);
    }
    stall.totalMs = busyUntil;
    return stall;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QList<int> sizesKb;
    for (int i = 1; i < argc; ++i)
        sizesKb.append(QByteArray(argv[i]).toInt());
    if (sizesKb.isEmpty())
        sizesKb = {256, 1024, 5120};

    QTemporaryDir dir;
    QString error;
    auto store = StoreFile::open(dir.path(), &error);
    if (!store) {
        std::fprintf(stderr, "cannot open store: %s\n", qPrintable(error));
        return 1;
    }
    ensureDefaultAgent(store->store());
    ChatCompletionsConfig config;
    config.apiKey = QStringLiteral("sk-bench");
    config.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    ChatCompletionsClient client(config);
    AnswerController answers(store->store(), &client, nullptr);
    ChatListController chats(store->store(), &answers);
    RemoteImageLoader images{QString()};
    ComposerController composer(&chats, &answers, &images);
    AppState appState;
    appState.setRecordStore(store->store());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(1000, 600);
    QQmlComponent component(&engine);
    component.setData("import Tavix\nChatInputView {}", QUrl());
    auto *view = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue<QObject *>(&appState)},
         {QStringLiteral("composer"), QVariant::fromValue<QObject *>(&composer)}}));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    view->setParentItem(window.contentItem());
    view->setWidth(1000);
    view->setY(300);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QQuickItem *area = findItem(window.contentItem(), QStringLiteral("promptArea"));
    if (!area)
        return 1;
    area->forceActiveFocus();

    std::printf("%-8s %-8s %14s %12s %16s %14s\n", "paste", "lines", "worst hold ms", "total ms",
                "key: worst ms", "inserted");
    for (int kb : std::as_const(sizesKb)) {
        view->setProperty("text", QString());
        timed([] {});
        const QString text = codeLike(qsizetype(kb) * 1024);
        QGuiApplication::clipboard()->setText(text);
        const Stall paste =
            timed([&] { QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier); });
        const Stall key = timed([&] { QTest::keyClick(&window, Qt::Key_X); });
        const bool inserted = area->property("text").toString().size() > text.size();
        std::printf("%-8s %-8lld %14.1f %12.1f %16.1f %14s\n",
                    qPrintable(QString::number(kb) + " KB"),
                    qlonglong(text.count(QLatin1Char('\n'))), paste.worstMs, paste.totalMs,
                    key.worstMs, inserted ? "yes" : "refused");
        std::fflush(stdout);
    }
    return 0;
}

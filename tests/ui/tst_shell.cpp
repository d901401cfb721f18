// The shell's rules: version texts, window shapes, URL hand-off, URL routing.
#include "app/SingleInstance.h"
#include "app/UrlRouter.h"
#include "app/WindowShapes.h"
#include "core/Utils.h"
#include "ui/state/ChatRules.h"

#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <future>

namespace {
// A later launch's hand-off, run on a thread of its own as in a process of its own, while
// this thread's owner answers.
SingleInstance::Role handOff(SingleInstance &launch, const QList<QUrl> &urls)
{
    auto role = std::async(std::launch::async, [&] { return launch.acquire(urls); });
    while (role.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    return role.get();
}
} // namespace

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("initials") << ChatRules::initials("writer") << "WR";
        QTest::newRow("one letter") << ChatRules::initials("q") << "Q";
        QTest::newRow("empty name") << ChatRules::initials("") << "A";
        QTest::newRow("emoji stays whole")
            << ChatRules::initials(QStringLiteral("😀x")) << QStringLiteral("😀X");
        QTest::newRow("unnamed") << ChatRules::entryName("") << "Unnamed Assistant";
        QTest::newRow("no selection") << ChatRules::pillLabel(nullptr) << "Select Assistant";
        QTest::newRow("version fallback") << Utils::versionOrDefault(nullptr) << "1.0";
        QTest::newRow("version") << Utils::versionOrDefault("2.1") << "2.1";
    }
    void texts()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void chatDateShowsTheLaterDate()
    {
        const QDateTime created(QDate(2025, 3, 5), QTime(9, 7));
        QCOMPARE(ChatRules::chatDate(created, created), QStringLiteral("05-03-2025, 09:07"));
        QCOMPARE(ChatRules::chatDate(created, created.addDays(1).addSecs(3600)),
                 QStringLiteral("06-03-2025, 10:07"));
        QCOMPARE(ChatRules::chatDate(created, created.addDays(-1)),
                 QStringLiteral("05-03-2025, 09:07"));
    }

    void hasValueTellsSetMarks()
    {
        QVERIFY(!ChatRules::hasValue(QVariant()));
        QVERIFY(!ChatRules::hasValue(QString()));
        QVERIFY(!ChatRules::hasValue(QVariant::fromValue(QUuid())));
        QVERIFY(ChatRules::hasValue(QVariant::fromValue(QUuid::createUuid())));
        QVERIFY(ChatRules::hasValue(QStringLiteral("ABC")));
    }

    void windowShapes()
    {
        WindowShapes shapes;
        // Without a window the job does nothing.
        QSignalSpy applied(&shapes, &WindowShapes::applied);
        shapes.apply();
        shapes.centre();
        QCOMPARE(applied.count(), 0);

        QWindow window;
        window.resize(300, 200);
        shapes.setWindow(&window);
        shapes.update();
        QCOMPARE(window.size(), QSize(300, 200)); // queued, not at once
        QTRY_COMPARE(applied.count(), 1);
        QCOMPARE(window.size(), QSize(920, 800));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        const QPoint centre = window.screen()->availableGeometry().center();
        QCOMPARE(window.position(), centre - QPoint(460, 400));

        shapes.setIsLoginView(false);
        shapes.update();
        QTRY_COMPARE(applied.count(), 2);
        QCOMPARE(window.size(), QSize(1300, 800));
        QVERIFY(window.maximumSize().width() > 1300);
        QCOMPARE(window.minimumSize(), QSize(0, 0));

        // Centring keeps the size the window has.
        window.resize(400, 300);
        shapes.centre();
        QCOMPARE(window.position(), centre - QPoint(200, 150));
        QCOMPARE(window.size(), QSize(400, 300));
    }

    void urlsOpenedIntoTheAppReachTheHandlerInOrder()
    {
        UrlRouter router;
        router.open({QUrl("tavix://before-a-handler")}); // goes nowhere, harmlessly
        QList<QUrl> handled;
        router.setHandler([&](const QUrl &url) {
            handled.append(url);
            return true;
        });
        const QList<QUrl> urls = {QUrl("tavix://one"), QUrl("tavix://two")};
        router.open(urls);
        QCOMPARE(handled, urls);
    }

    void oneLaunchOwnsADataFolderAndLaterOnesHandOver()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.acquire(), SingleInstance::Role::Owner);
        QVERIFY2(first.socketPath().startsWith(runtime.path()), qPrintable(first.socketPath()));
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        SingleInstance second(dir.path());
        const QList<QUrl> urls = {QUrl("com.example:/oauth?code=1"), QUrl("tavix://two")};
        QCOMPARE(handOff(second, urls), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);
        // The owner's socket is still there for the next launch.
        QVERIFY(QFileInfo::exists(first.socketPath()));
        // A plain launch hands over nothing, and the owner hears of it (to show its window).
        SingleInstance plain(dir.path());
        QCOMPARE(handOff(plain, {}), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 2);
        QVERIFY(received.at(1).at(0).value<QList<QUrl>>().isEmpty());

        // An owner that does not answer (hung, or stopped) has not taken them: the later
        // launch says so instead of ending as if it had.
        SingleInstance unanswered(dir.path());
        QCOMPARE(unanswered.acquire(urls), SingleInstance::Role::Failed);
        QVERIFY2(unanswered.error().contains(QLatin1String("did not answer")),
                 qPrintable(unanswered.error()));

        // Another data folder is owned by its own launch, side by side.
        QTemporaryDir other;
        SingleInstance third(other.path());
        QCOMPARE(third.acquire(urls), SingleInstance::Role::Owner);
        QVERIFY(third.socketPath() != first.socketPath());

        // A launch that takes no URLs (a picture) is refused a folder in use, saying why.
        SingleInstance picture(dir.path());
        QCOMPARE(picture.acquire({}, false), SingleInstance::Role::Failed);
        QVERIFY2(picture.error().contains(QLatin1String("in use")), qPrintable(picture.error()));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void leftoversOfACrashedOwnerAreTakenOver()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QTemporaryDir dir;
        // A lock naming a process that is gone, and a socket file nobody listens on.
        QFile lock(dir.filePath("tavix.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\ntavix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QFile socket(SingleInstance::socketPathFor(dir.path()));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance owner(dir.path());
        QCOMPARE(owner.acquire(), SingleInstance::Role::Owner);
        QSignalSpy received(&owner, &SingleInstance::urlsReceived);
        SingleInstance second(dir.path());
        QCOMPARE(handOff(second, {QUrl("tavix://x")}), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 1);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void withoutARuntimeFolderTheSocketSitsInTheDataFolder()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        QCOMPARE(QFileInfo(SingleInstance::socketPathFor(dir.path())).absolutePath(),
                 QFileInfo(dir.path()).absoluteFilePath());
    }

    void handOffMessagesAreBounded()
    {
        QByteArray many;
        for (int i = 0; i < 100; ++i)
            many += "tavix://u" + QByteArray::number(i) + "\n";
        QCOMPARE(SingleInstance::parse(many).size(), SingleInstance::maxUrls);
        QCOMPARE(SingleInstance::parse("not a url\n\n\x01\x02\ntavix://ok\n").size(), 1);
        QCOMPARE(SingleInstance::parse(QByteArray(200000, 'a')).size(), 0);
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"

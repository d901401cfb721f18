// The real executable, launched as a desktop launches it: one data folder, one running app.
#include "account/LocalBackend.h"
#include "app/SingleInstance.h"
#include "records/StoreFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// What is on disk of a data folder's store: the file and its write-ahead log.
QByteArray storeState(const QString &folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *suffix : {"", "-wal"}) {
        QFile file(QDir(folder).filePath(QLatin1String(StoreFile::fileName) + suffix));
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
        hash.addData(QByteArray::number(QFileInfo(file).lastModified().toMSecsSinceEpoch()));
    }
    return hash.result();
}
} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    QList<QProcess *> m_running;

    QProcess *launch(const QString &folder, const QStringList &extra = {})
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAVIX_BACKEND", "local");
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("XDG_CONFIG_HOME", m_runtime.filePath("config"));
        env.remove("OPENROUTER_API_KEY");
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(TAVIX_EXECUTABLE), QStringList{"--data-dir", folder} + extra);
        m_running.append(process);
        return process;
    }

    // Started, listening for later launches, and done with its first writes.
    bool waitUntilSettled(QProcess *process, const QString &folder)
    {
        if (!process->waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor(
                [&] { return QFileInfo::exists(SingleInstance::socketPathFor(folder)); }, 10000))
            return false;
        // The default assistant is written half a second after start-up.
        QTest::qWait(1500);
        return process->state() == QProcess::Running;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Where this test looks for the sockets the launches open.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void cleanup()
    {
        for (QProcess *process : std::as_const(m_running)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        qDeleteAll(m_running);
        m_running.clear();
    }

    void secondLaunchHandsOverAndLeavesTheStoreAlone()
    {
        QTemporaryDir folder;
        QVERIFY(LocalBackend::writeFixture(folder.path(), true, 500).isEmpty());
        QProcess *first = launch(folder.path());
        QVERIFY(waitUntilSettled(first, folder.path()));
        const QByteArray before = storeState(folder.path());

        // The second launch ends well only once the first said it took the URL.
        QProcess *second = launch(folder.path(), {"tavix://callback?code=1"});
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(storeState(folder.path()), before);
        QCOMPARE(first->state(), QProcess::Running);

        // A first launch that cannot answer (stopped here) has taken nothing: the later launch
        // says so and fails, still without touching the store.
        ::kill(pid_t(first->processId()), SIGSTOP);
        QProcess *third = launch(folder.path(), {"tavix://callback?code=2"});
        const bool ended = third->waitForFinished(15000);
        ::kill(pid_t(first->processId()), SIGCONT);
        QVERIFY(ended);
        QCOMPARE(third->exitStatus(), QProcess::NormalExit);
        QCOMPARE(third->exitCode(), 1);
        QVERIFY(third->readAllStandardError().contains("did not answer"));
        QCOMPARE(storeState(folder.path()), before);
    }

    // Pictures without a display, of either window as the app loads it, in its scene's shape.
    void picturesOfEitherWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QSize>("size");
        QTest::newRow("chat") << true << "main" << QSize(1300, 800);
        QTest::newRow("sign-in screen") << false << "main" << QSize(920, 800);
        QTest::newRow("assistants") << true << "assistants" << QSize(900, 640);
    }
    void picturesOfEitherWindow()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, window);
        QFETCH(QSize, size);
        QTemporaryDir folder;
        QVERIFY(LocalBackend::writeFixture(folder.path(), signedIn, 500).isEmpty());
        const QString picture = folder.filePath("picture.png");
        QProcess *app = launch(folder.path(), {"--screenshot", picture, "--window", window});
        QVERIFY(app->waitForFinished(30000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        QCOMPARE(QImage(picture).size(), size);
    }

    // Start-up measurement: the first frame, then the first frame of the chat, then the
    // memory after a second of idling, and the app ends by itself.
    void firstFrameIsReportedAndTheAppQuits()
    {
        QTemporaryDir folder;
        QVERIFY(LocalBackend::writeFixture(folder.path(), true, 500).isEmpty());
        QProcess *app = launch(folder.path(), {"--quit-after-first-frame"});
        QVERIFY(app->waitForFinished(30000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        const QByteArray output = app->readAllStandardOutput();
        const qsizetype first = output.indexOf("first-frame-epoch-ms=");
        const qsizetype chat = output.indexOf("chat-frame-epoch-ms=");
        const qsizetype idle = output.indexOf("idle-rss-kb=");
        QVERIFY2(first >= 0 && first < chat && chat < idle, output.constData());
    }

    void differentFoldersRunSideBySideAndQuitInOrder()
    {
        QTemporaryDir a, b;
        QProcess *first = launch(a.path());
        QProcess *second = launch(b.path());
        QVERIFY(waitUntilSettled(first, a.path()));
        QVERIFY(waitUntilSettled(second, b.path()));

        // A desktop's logout and a terminal's Ctrl+C end the app through its orderly quit.
        ::kill(pid_t(first->processId()), SIGTERM);
        ::kill(pid_t(second->processId()), SIGINT);
        for (QProcess *process : {first, second}) {
            QVERIFY(process->waitForFinished(10000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        // The lock and the socket went with them: a new launch owns the folder at once.
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPathFor(a.path())));
        QProcess *again = launch(a.path());
        QVERIFY(waitUntilSettled(again, a.path()));
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"

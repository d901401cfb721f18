// The real executable, launched as a desktop launches it: one data folder, one running app.
#include "support/ScriptedServer.h"

#include "account/LocalBackend.h"
#include "app/SingleInstance.h"
#include "records/StoreFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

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

// Everything in and below a folder that is not its user's alone (folders 0700, files 0600),
// with its mode; sockets and links have modes that do not matter.
QStringList notPrivate(const QString &folder)
{
    QStringList found;
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : std::as_const(paths)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const mode_t mode = info.st_mode & 07777;
        if ((S_ISDIR(info.st_mode) && mode != 0700) || (S_ISREG(info.st_mode) && mode != 0600))
            found.append(QStringLiteral("%1 %2").arg(mode, 4, 8, QLatin1Char('0')).arg(path));
    }
    return found;
}

// Makes a file as an earlier version did, readable by everyone.
bool writePublicFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                               QFile::ReadOther);
}
} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    QList<QProcess *> m_running;

    QProcess *launch(const QString &folder, const QStringList &extra = {},
                     const QProcessEnvironment &more = {})
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAVIX_BACKEND", "local");
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("XDG_CONFIG_HOME", m_runtime.filePath("config"));
        env.remove("OPENROUTER_API_KEY");
        env.insert(more);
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
        // The usual umask of a desktop session: new files readable by everyone.
        ::umask(022);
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

    // Under the usual umask, the data folder and everything the app writes (the store and its
    // log, the model list, the image cache, the lock) are the user's alone; what an earlier
    // version left readable by everyone (an answer's journal among them) is made so.
    void filesAreTheUsersAlone_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("new data folder") << false;
        QTest::newRow("left by an earlier version") << true;
    }
    void filesAreTheUsersAlone()
    {
        QFETCH(bool, earlier);
        ScriptedServer openRouter([](const ScriptedServer::Request &request) {
            if (request.path != "/api/v1/models")
                return ScriptedServer::status(404, "Not Found", "{}");
            return ScriptedServer::status(
                200, "OK", R"({"data":[{"id":"maker/model-a","name":"Maker: Model A"}]})");
        });
        QTemporaryDir root;
        const QString folder = root.filePath("data");
        const QString cache = root.filePath("cache");
        const QString config = root.filePath("config");
        const QString journal =
            QDir(folder).filePath(QLatin1String(StoreFile::journalFolderName) + "/left.answer");
        const QString models = QDir(folder).filePath("models.json");
        if (earlier) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(
                folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            QVERIFY(LocalBackend::writeFixture(folder, true, 500).isEmpty());
            // An entry whose first line cannot be read is kept as it is, for a later look.
            QVERIFY(writePublicFile(journal, "not a header\nwhat the private prompt got"));
            QVERIFY(writePublicFile(models, "{}"));
            QVERIFY(writePublicFile(cache + "/Tavix/images/data8/f/cached.d", "picture"));
            QVERIFY(writePublicFile(config + "/tavix/tavix.conf", "[server]\n"));
            QVERIFY(!notPrivate(folder).isEmpty());
        }
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", cache);
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("TAVIX_KEYCHAIN", "off");
        env.insert("TAVIX_OPENROUTER_URL", openRouter.url().toString());
        QProcess *app = launch(folder, {}, env);
        QVERIFY(waitUntilSettled(app, folder));
        // The model list is fetched at start and kept beside the store.
        QTRY_VERIFY(QFile(models).size() > 2);

        QStringList expected{StoreFile::fileName, "Tavix.store-wal", "Tavix.store-shm",
                             "models.json", "tavix.lock"};
        if (earlier)
            expected.append(QLatin1String(StoreFile::journalFolderName) + "/left.answer");
        for (const QString &name : std::as_const(expected))
            QVERIFY2(QFileInfo::exists(QDir(folder).filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo::exists(cache + "/Tavix/images"));
        QCOMPARE(notPrivate(folder), QStringList());
        QCOMPARE(notPrivate(cache + "/Tavix"), QStringList());
        if (earlier)
            QCOMPARE(notPrivate(config + "/tavix"), QStringList());
    }

    // A data folder that others may write in, or that another user owns, is refused before
    // anything is written to it, and the user is told why.
    void foldersOfOthersAreRefused_data()
    {
        QTest::addColumn<uint>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("writable by everyone")
            << uint(::getuid()) << 0777 << "other users may write in the data folder";
        QTest::newRow("another user's") << 65534u << 0700 << "belongs to another user (uid 65534)";
    }
    void foldersOfOthersAreRefused()
    {
        QFETCH(uint, owner);
        QFETCH(int, mode);
        QFETCH(QString, message);
        if (owner != ::getuid() && ::getuid() != 0)
            QSKIP("only root can give a folder to another user");
        QTemporaryDir root;
        const QString folder = root.filePath("data");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray path = QFile::encodeName(folder);
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        QCOMPARE(::chown(path.constData(), owner, gid_t(-1)), 0);
        QProcess *app = launch(folder);
        QVERIFY(app->waitForFinished(30000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 1);
        const QString said = QString::fromUtf8(app->readAllStandardError());
        QVERIFY2(said.contains(message) && said.contains(folder), qPrintable(said));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // On a desktop the same is said in a window, drawn here into a picture.
        const QString picture = root.filePath("refused.png");
        app = launch(folder, {"--screenshot", picture});
        QVERIFY(app->waitForFinished(30000));
        QCOMPARE(app->exitCode(), 1);
        QCOMPARE(QImage(picture).width(), 560);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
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

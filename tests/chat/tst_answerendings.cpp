// Every way an answer can end, through the real controller in a process of its own (quit and
// killed as a user's app is), a loopback server speaking the real protocol, the real store and
// the embedded account backend: the text that arrived is kept, the answer says how it ended,
// and it is charged exactly once, also after the next start and the one after.
#include "support/ScriptedServer.h"

#include "account/BalanceMeter.h"
#include "account/LocalBackend.h"
#include "chat/AnswerController.h"
#include "chat/ChatRequest.h"
#include "core/SqliteDatabase.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

Q_DECLARE_METATYPE(ScriptedServer::Reply)

namespace {
constexpr double startCents = 1000;

qint64 quarter(qint64 characters)
{
    return std::max<qint64>(1, (characters + 3) / 4);
}

// The usage records of the account file and the balance, read beside the app.
struct Account {
    QList<QVariantMap> records; // fields, and "path"
    double balance = -1;
};

Account readAccount(const QString &folder)
{
    Account account;
    const auto db =
        SqliteDatabase::open(QDir(folder).filePath(QLatin1String(LocalBackend::fileName)), nullptr);
    if (!db)
        return account;
    auto q = db->prepare("SELECT path, name, value FROM fields WHERE path LIKE "
                         "'tokenUsage/%/messages/%' ORDER BY path");
    QString last;
    while (q && q->step()) {
        if (q->text(0) != last) {
            last = q->text(0);
            account.records.append({{"path", last}});
        }
        account.records.last().insert(q->text(1), q->value(2));
    }
    auto balance = db->prepare("SELECT value FROM fields WHERE path NOT LIKE 'tokenUsage/%/%' AND "
                               "path LIKE 'tokenUsage/%' AND name='currentBalance'");
    if (balance && balance->step())
        account.balance = balance->real(0);
    return account;
}

// The app starting again on the folder: it finishes what the last run left, then quits.
struct NextStart {
    std::unique_ptr<StoreFile> container;
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BalanceMeter> meter;
    std::unique_ptr<ChatCompletionsClient> service;
    std::unique_ptr<AnswerController> answers;

    explicit NextStart(const QString &folder)
    {
        QString error;
        container = StoreFile::open(folder, &error);
        if (!container)
            qFatal("cannot open the store: %s", qPrintable(error));
        backend = std::make_unique<LocalBackend>(folder);
        meter = std::make_unique<BalanceMeter>(backend.get());
        service = std::make_unique<ChatCompletionsClient>(ChatCompletionsConfig{});
        answers =
            std::make_unique<AnswerController>(container->store(), service.get(), meter.get());
        answers->recoverInterruptedAnswers();
    }
    ~NextStart() { answers.reset(); }
    AiChat *chat() const
    {
        // The child's one chat, titled or not.
        return container->store()->fetch<AiChat>([](const AiChat *) { return true; }).value(0);
    }
};
} // namespace

class TestAnswerEndings : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> m_server;

    static ScriptedServer::Reply stream(const QList<QByteArray> &chunks, bool close)
    {
        ScriptedServer::Reply reply = ScriptedServer::events(ScriptedServer::sse(chunks));
        reply.close = close;
        return reply;
    }

private slots:
    void endings_data()
    {
        QTest::addColumn<QString>("action"); // the child's own (see answer_child)
        QTest::addColumn<int>("signal");     // sent once the text is in, 0: none
        QTest::addColumn<ScriptedServer::Reply>("reply");
        QTest::addColumn<QString>("text"); // kept, or empty with no answer left
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("reported");     // usage as the server reported it
        QTest::addColumn<qint64>("completion"); // else the estimate of the text
        QTest::addColumn<bool>("fee");          // the web search fee is charged
        QTest::addColumn<bool>("answerLeft");

        const QByteArray hello = ScriptedServer::delta("Hello");
        const qint64 helloTokens = quarter(5);
        using E = Message::Ending;
        QTest::newRow("finish") << "wait" << 0
                                << stream({hello, ScriptedServer::delta(" world"),
                                           ScriptedServer::usage(100, 20), "[DONE]"},
                                          true)
                                << "Hello world" << int(E::Complete) << "" << true << qint64(20)
                                << true << true;
        QTest::newRow("stop") << "stop" << 0 << stream({hello}, false) << "Hello" << int(E::Stopped)
                              << "Stopped" << false << helloTokens << true << true;
        QTest::newRow("stop before any text")
            << "stop-now" << 0 << stream({}, false) << "" << int(E::Stopped) << "Stopped" << false
            << quarter(0) << false << true;
        QTest::newRow("error") << "wait" << 0
                               << stream({hello, "{\"error\":{\"code\":502,\"message\":\"Provider "
                                                 "returned error\"}}"},
                                         true)
                               << "Hello" << int(E::Failed)
                               << "OpenRouter reported an error: Provider returned error" << false
                               << helloTokens << true << true;
        ScriptedServer::Reply cut = stream({hello}, true);
        cut.steps.append({"data: {\"choi"});
        QTest::newRow("cut") << "wait" << 0 << cut << "Hello" << int(E::Interrupted)
                             << "Interrupted — The answer from OpenRouter was cut off: the "
                                "connection closed in the middle of an event"
                             << false << helloTokens << true << true;
        QTest::newRow("delete") << "delete" << 0 << stream({hello}, false) << "" << 0 << "" << false
                                << helloTokens << true << false;
        QTest::newRow("quit (SIGTERM)")
            << "wait" << int(SIGTERM) << stream({hello}, false) << "Hello" << int(E::Stopped)
            << "Stopped — Tavix quit while this answer was arriving" << false << helloTokens << true
            << true;
        QTest::newRow("quit (SIGINT)")
            << "wait" << int(SIGINT) << stream({hello}, false) << "Hello" << int(E::Stopped)
            << "Stopped — Tavix quit while this answer was arriving" << false << helloTokens << true
            << true;
        QTest::newRow("crash (SIGKILL)")
            << "wait" << int(SIGKILL) << stream({hello}, false) << "Hello" << int(E::Interrupted)
            << "Interrupted — Tavix closed while this answer was arriving" << false << helloTokens
            << true << true;
    }
    void endings()
    {
        QFETCH(QString, action);
        QFETCH(int, signal);
        QFETCH(ScriptedServer::Reply, reply);
        QFETCH(QString, text);
        QFETCH(int, ending);
        QFETCH(QString, note);
        QFETCH(bool, reported);
        QFETCH(qint64, completion);
        QFETCH(bool, fee);
        QFETCH(bool, answerLeft);

        QTemporaryDir dir;
        QVERIFY(LocalBackend::writeFixture(dir.path(), true, startCents).isEmpty());
        m_server = std::make_unique<ScriptedServer>(
            [reply](const ScriptedServer::Request &) { return reply; });

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(ANSWER_CHILD), {dir.path(), m_server->url().toString(), action});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        auto hasSaid = [&](const char *line) {
            said += child.readAllStandardOutput();
            return said.split('\n').contains(line);
        };
        if (signal != 0) {
            // The text that landed has reached the journal (within about a second).
            QTRY_VERIFY_WITH_TIMEOUT(hasSaid("journaled"), 10000);
            ::kill(pid_t(child.processId()), signal);
        }
        // The server lives in this process: its loop runs while the child works.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 20000);
        hasSaid("");
        if (signal == SIGKILL) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            // Booked before the process ended.
            QVERIFY2(hasSaid("booked") || signal != 0, said.constData());
            QCOMPARE(readAccount(dir.path()).records.size(), 1);
        }

        // Two more starts on the folder: the first finishes what was left, if anything; neither
        // charges the answer again.
        QUuid answerId;
        for (int start = 0; start < 2; ++start) {
            NextStart next(dir.path());
            QTRY_COMPARE(next.answers->unconfirmedBookings(), 0);
            AiChat *chat = next.chat();
            QCOMPARE(chat != nullptr, answerLeft);
            if (chat) {
                const QList<Message *> messages = chat->sortedMessages();
                QCOMPARE(messages.size(), 2);
                Message *answer = messages.last();
                answerId = answer->id();
                QCOMPARE(answer->content(), text);
                QCOMPARE(int(answer->ending()), ending);
                QCOMPARE(answer->endingNote(), note);
            }
            QVERIFY(next.container->store()->journal()->entries().isEmpty());
        }

        const Account account = readAccount(dir.path());
        QCOMPARE(account.records.size(), 1);
        const QVariantMap record = account.records.first();
        if (answerLeft)
            QVERIFY(record.value("path").toString().endsWith(
                answerId.toString(QUuid::WithoutBraces).toUpper()));
        const qint64 promptEstimate =
            quarter(ChatRequest::defaultSystemPrompt().size() + QStringLiteral("Tell me").size());
        QCOMPARE(record.value("promptTokens").toLongLong(), reported ? 100 : promptEstimate);
        QCOMPARE(record.value("completionTokens").toLongLong(), completion);
        // The search fee only for an answer that was produced.
        QCOMPARE(record.value("tavixSpentCents").toDouble() - record.value("cents").toDouble(),
                 fee ? BalanceMeter::webSearchFeeCents : 0.0);
        QCOMPARE(account.balance, startCents - record.value("tavixSpentCents").toDouble());
    }

    // The title of a new chat asked for with its first answer, and the app quit or killed
    // before the title came back: that request reached the model too, so the answer's booking
    // carries the title's estimate, once.
    void titleUnderWayIsChargedWithTheAnswer_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("quit (SIGTERM)") << int(SIGTERM);
        QTest::newRow("crash (SIGKILL)") << int(SIGKILL);
    }
    void titleUnderWayIsChargedWithTheAnswer()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(LocalBackend::writeFixture(dir.path(), true, startCents).isEmpty());
        m_server = std::make_unique<ScriptedServer>([](const ScriptedServer::Request &request) {
            if (!request.json().value("stream").toBool())
                return ScriptedServer::Reply{{}, false}; // the title never comes
            return stream({ScriptedServer::delta("Hello")}, false);
        });
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(ANSWER_CHILD),
                    {dir.path(), m_server->url().toString(), "untitled"});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("journaled"),
                                 10000);
        QTRY_COMPARE(m_server->requests().size(), 2);
        ::kill(pid_t(child.processId()), signal);
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 20000);
        for (int start = 0; start < 2; ++start) {
            NextStart next(dir.path());
            QTRY_COMPARE(next.answers->unconfirmedBookings(), 0);
        }

        const Account account = readAccount(dir.path());
        QCOMPARE(account.records.size(), 1);
        const QVariantMap record = account.records.first();
        const qint64 answerPrompt =
            quarter(ChatRequest::defaultSystemPrompt().size() + QStringLiteral("Tell me").size());
        const qint64 titlePrompt =
            quarter(ChatRequest::titleSystemPrompt().size() +
                    ChatRequest::titlePromptPrefix().size() + QStringLiteral("Tell me.").size());
        QCOMPARE(record.value("promptTokens").toLongLong(), answerPrompt + titlePrompt);
        QCOMPARE(record.value("completionTokens").toLongLong(),
                 quarter(5) + quarter(ChatRequest::maxTitleCharacters));
    }

    // A second crash right after the first start booked the answer, before its journal entry
    // was gone: the start after that hands it over again, and it is still charged once.
    void crashAfterRecoveryBooksOnce()
    {
        QTemporaryDir dir;
        QVERIFY(LocalBackend::writeFixture(dir.path(), true, startCents).isEmpty());
        m_server = std::make_unique<ScriptedServer>([](const ScriptedServer::Request &) {
            return stream({ScriptedServer::delta("Hello")}, false);
        });
        QProcess child;
        child.start(QStringLiteral(ANSWER_CHILD), {dir.path(), m_server->url().toString(), "wait"});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("journaled"),
                                 10000);
        child.kill();
        QVERIFY(child.waitForFinished());

        const QDir journal(QDir(dir.path()).filePath(StoreFile::journalFolderName));
        const QStringList files = journal.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile entry(journal.filePath(files.first()));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray left = entry.readAll();
        entry.close();
        {
            NextStart next(dir.path());
            QTRY_COMPARE(next.answers->unconfirmedBookings(), 0);
        }
        QVERIFY(!entry.exists());
        QVERIFY(entry.open(QIODevice::WriteOnly)); // as the second crash left it
        entry.write(left);
        entry.close();
        const Account once = readAccount(dir.path());
        {
            NextStart next(dir.path());
            QTRY_COMPARE(next.answers->unconfirmedBookings(), 0);
            Message *answer = next.chat()->sortedMessages().last();
            QCOMPARE(answer->content(), QStringLiteral("Hello"));
            QCOMPARE(answer->ending(), Message::Ending::Interrupted);
        }
        QVERIFY(!entry.exists());
        const Account twice = readAccount(dir.path());
        QCOMPARE(twice.records.size(), 1);
        QCOMPARE(twice.records, once.records);
        QCOMPARE(twice.balance, once.balance);
        QVERIFY(twice.balance < startCents);
    }
};

QTEST_MAIN(TestAnswerEndings)
#include "tst_answerendings.moc"

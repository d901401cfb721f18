// The whole road of one prompt through the app as it starts: the real shell objects, the real
// QML scene offscreen, a loopback chat-completions server, the embedded backend and the
// SQLite store in a temporary data folder.
#include "support/ScriptedServer.h"

#include "account/AccountController.h"
#include "account/LocalBackend.h"
#include "app/TavixApp.h"
#include "app/UnixSignals.h"
#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "core/SqliteDatabase.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/StoreFile.h"
#include "ui/state/AppState.h"

#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>

// Drives the app through its own windows with simulated keys and clicks, then checks the outcome
// in the QML scene and in the SQLite files it leaves behind. One scripted server answers for the
// whole run, while startApp gives a test its own temporary folder and app, and cleanup takes them
// down. A test sets the server's handler before startApp, because the app already sends requests
// while starting. Helper checks that fail return only from the helper, so callers ask
// currentTestFailed() before going on. The files are read through separate connections, so they
// show what was committed and not what the app holds in memory.
Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {
// In cents, like the balance field it is written to: 1234 shows as "$12.34".
constexpr double startCents = 1234;

// Depth first over the visual tree (childItems), the item itself before its children. Hidden items
// count too, and the first match wins, so a name used twice gives the earlier one.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Same walk, but a hidden item of that name is passed over and the search goes on. isVisible()
// also takes hidden parents into account, so a match sits in a shown branch.
QQuickItem *findVisible(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisible(child, name))
            return found;
    }
    return nullptr;
}

// A connection of its own to a file of the data folder, closed with the object.
class SqlFile {
public:
    // A failed open leaves m_db null and is not reported here; rows() then returns an empty list.
    explicit SqlFile(const QString &path) : m_db(SqliteDatabase::open(path, nullptr)) {}
    // Values are copied out, so the result outlives the connection. An empty list means no rows,
    // but also a file that did not open or a statement that did not prepare.
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {}) const
    {
        QList<QVariantList> out;
        auto q = m_db ? m_db->prepare(sql.toUtf8().constData()) : nullptr;
        if (!q)
            return out;
        // SQLite numbers its parameters from 1 and the list starts at 0, hence i + 1; the columns
        // read below start at 0.
        for (int i = 0; i < values.size(); ++i)
            q->bindValue(i + 1, values.at(i));
        while (q->step()) {
            QVariantList row;
            for (int i = 0; i < q->columnCount(); ++i)
                row.append(q->value(i));
            out.append(row);
        }
        return out;
    }

private:
    std::unique_ptr<SqliteDatabase> m_db;
};
} // namespace

// The server lives as long as the test object; the folder and the app are replaced for each test.
// Members are destroyed in reverse order, so the app goes before the folder it writes in and the
// server it talks to.
class EndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TavixApp> m_app;

    QQuickWindow *window() const { return m_app->mainWindow(); }
    // Null when nothing has that name. It may also return a hidden item, so use findVisible where
    // being shown matters.
    QQuickItem *find(const char *name) const
    {
        return findItem(window()->contentItem(), QLatin1String(name));
    }
    QString accountFile() const { return m_dir->filePath(QLatin1String(LocalBackend::fileName)); }
    QString storeFile() const { return m_dir->filePath(QLatin1String(StoreFile::fileName)); }

    // Starts the app the way main() does, over a data folder signed in or out; `before` runs
    // on the folder first.
    void startApp(bool signedIn = true, const std::function<void(const QString &)> &before = {})
    {
        // The old folder is removed when this pointer is replaced, so no app may still be running
        // on it; cleanup sees to that.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Must come before the app opens its store, so that whatever `before` leaves in the folder
        // is found at start-up.
        if (before)
            before(m_dir->path());
        const QString error = LocalBackend::writeFixture(m_dir->path(), signedIn, startCents);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Set before the app is made, so settings looked up under this variable come from the
        // temporary folder and not from the user running the tests.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());

        // The program name comes first, as in a real argument list.
        TavixApp::Options options =
            TavixApp::parse({QStringLiteral("tavix"), QStringLiteral("--data-dir"), m_dir->path()});
        // As main hands it over from OPENROUTER_API_KEY.
        options.environmentKey = QStringLiteral("sk-e2e-dummy");
        m_app = std::make_unique<TavixApp>(options);
        QString failure;
        // The store has to be open before launch() brings up the window.
        QVERIFY2(m_app->openStore(&failure), qPrintable(failure));
        QVERIFY(m_app->launch());
        QVERIFY(window());
        // Later steps send key and mouse events to this window, so it must be on the screen
        // platform first.
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // Shown pieces and the loading mark wait less; the order of events stays the same.
        m_app->answers()->setPieceDelay(20);
        m_app->answers()->setResetDelay(20);
        // The pill and the prompt area waited for below belong to the signed-in chat, so a
        // signed-out start ends here.
        if (!signedIn)
            return;

        // Waits for the item to exist first; the next line dereferences what find() returns.
        QTRY_VERIFY(find("balancePill"));
        QTRY_COMPARE(find("balancePill")->property("text").toString(), QStringLiteral("$12.34"));
        QTRY_VERIFY(find("promptArea"));
    }

    void typePromptAndReturn(const QString &text)
    {
        QQuickItem *area = find("promptArea");
        QVERIFY(area);
        // Keys are sent to the window, which passes them to the item with active focus, so typing
        // must wait for it.
        area->forceActiveFocus();
        QTRY_VERIFY(area->hasActiveFocus());
        // toLatin1() turns any character outside Latin-1 into 0, so prompts given here must stay
        // within it.
        for (QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
        // Return is pressed only once the whole text is in the field; otherwise a shortened prompt
        // could be sent.
        QTRY_COMPARE(area->property("text").toString(), text);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    void click(const char *name)
    {
        QQuickItem *item = findVisible(window()->contentItem(), QLatin1String(name));
        QVERIFY2(item && item->isVisible(), name);
        // Presses and releases at the item's centre, in window coordinates. The events are handled
        // before this returns, so callers can check direct effects at once; the centre must not be
        // covered by another item.
        QTest::mouseClick(
            window(), Qt::LeftButton, Qt::NoModifier,
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    QString bannerText() const
    {
        // Empty when the text is missing or its banner is hidden, so an old message in a hidden
        // banner does not count. The banner is assumed to exist whenever its text does.
        QQuickItem *text = find("saveProblemText");
        return text && find("saveProblemBanner")->isVisible() ? text->property("text").toString()
                                                              : QString();
    }

    double balanceInFile() const
    {
        // The two LIKE patterns keep only documents directly under tokenUsage: "tokenUsage/a"
        // matches, "tokenUsage/a/chats/b" does not. The result is -1 unless exactly one balance is
        // found.
        const auto rows = SqlFile(accountFile())
                              .rows(QStringLiteral("SELECT value FROM fields WHERE path LIKE "
                                                   "'tokenUsage/%' AND path NOT LIKE "
                                                   "'tokenUsage/%/%' AND name='currentBalance'"));
        return rows.size() == 1 ? rows[0][0].toDouble() : -1;
    }
    QStringList usageRecords() const
    {
        // One path per booked answer, so the size of the list tells how often the app has charged.
        QStringList paths;
        for (const QVariantList &row :
             SqlFile(accountFile())
                 .rows(QStringLiteral("SELECT path FROM documents WHERE path LIKE "
                                      "'tokenUsage/%/chats/%/messages/%'")))
            paths.append(row[0].toString());
        return paths;
    }

private slots:
    void initTestCase()
    {
        // Has to be chosen before the first Quick window is made; software rendering needs no GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The answer until a test sets its own handler. cleanup does not touch the handler, so a
        // test that sets none runs with the one left by the test before it.
        m_server = std::make_unique<ScriptedServer>([](const ScriptedServer::Request &) {
            return ScriptedServer::status(500, "Internal Server Error", "{}");
        });
        // Read once, when the app's service is first made.
        qputenv("TAVIX_OPENROUTER_URL", m_server->url().toString().toUtf8());
        // Keeps a key or backend settings from the developer's own environment out of the tests;
        // the key used comes from startApp.
        qunsetenv("OPENROUTER_API_KEY");
        qputenv("TAVIX_BACKEND", "local");
        qunsetenv("TAVIX_FIREBASE_OPTIONS");
    }

    void cleanup()
    {
        // The app goes first, since it still has its store open in the folder that the next line
        // deletes. Runs after every test and data row, also after a failed one.
        m_app.reset();
        m_dir.reset();
    }

    void promptBecomesAStoredBookedAnswer()
    {
        // Only the request for the answer asks for a stream; everything else gets the title reply.
        // The two replies' counts are booked together: 12000 + 1000 prompt and 4000 + 20
        // completion tokens.
        m_server->setHandler([](const ScriptedServer::Request &request) {
            if (request.json().value("stream").toBool())
                return ScriptedServer::events(
                    ScriptedServer::sse({ScriptedServer::delta("Hello"),
                                         ScriptedServer::delta(", world."),
                                         ScriptedServer::usage(12000, 4000), "[DONE]"}),
                    24, 5);
            return ScriptedServer::status(200, "OK",
                                          ScriptedServer::titleAnswer("Greeting", 1000, 20));
        });
        // The server keeps the requests of earlier tests too. Counted before startApp, so that the
        // model list request made at start falls within the part looked at below.
        const int before = int(m_server->requests().size());
        startApp();
        if (QTest::currentTestFailed())
            return;
        typePromptAndReturn(QStringLiteral("Say hello"));

        // 13000 prompt tokens at 250 and 4020 completion tokens at 1000 cents per million.
        const double priced = 13000 * 250 / 1e6 + 4020 * 1000 / 1e6;
        // priced is 3.25 + 4.02 = 7.27 cents, so 1226.73 cents remain, shown rounded as $12.27.
        QTRY_COMPARE(find("balancePill")->property("text").toString(), QStringLiteral("$12.27"));
        QTRY_COMPARE(usageRecords().size(), 1);
        // Compared with a tolerance, because the prices are fractions of a cent held in doubles.
        QVERIFY(qFuzzyCompare(balanceInFile(), startCents - priced));

        // The stream request and the title request, both with the key; the public list of
        // models, asked for at start, without it.
        QList<ScriptedServer::Request> requests;
        for (const auto &request : m_server->requests().mid(before)) {
            if (request.path == "/api/v1/models")
                QVERIFY(!request.headers.contains("authorization"));
            else
                requests.append(request);
        }
        // Exactly one answer and one title: a repeated request would be a third and fail here.
        QCOMPARE(requests.size(), 2);
        for (const auto &request : requests)
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer sk-e2e-dummy"));

        QList<QVariantList> answers;
        // The file is queried again on every try until the row holds 13000 prompt tokens, not just
        // the stream's 12000, which means the title's tokens have been added. The size is checked
        // first so that answers[0] exists. The last rows read stay in `answers` for the checks
        // below.
        QTRY_VERIFY(
            (answers = SqlFile(storeFile())
                           .rows(QStringLiteral(
                               "SELECT id, content, promptTokens, completionTokens FROM message "
                               "WHERE role='assistant'")))
                    .size() == 1 &&
            answers[0][2].toLongLong() == 13000);
        QCOMPARE(answers[0][1].toString(), QStringLiteral("Hello, world."));
        QCOMPARE(answers[0][3].toLongLong(), 4020);
        const auto prompts =
            SqlFile(storeFile())
                .rows(QStringLiteral("SELECT content FROM message WHERE role='user'"));
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts[0][0].toString(), QStringLiteral("Say hello"));

        // The usage record belongs to that answer and carries its price.
        const QString recordPath = usageRecords().constFirst();
        // Brings the stored id to the form used in record paths: no braces, capital letters.
        const QString answerId = answers[0][0].toString().remove('{').remove('}').toUpper();
        QVERIFY2(recordPath.endsWith(QLatin1String("/messages/") + answerId),
                 qPrintable(recordPath + " vs " + answerId));
        QHash<QString, double> fields;
        for (const QVariantList &row : SqlFile(accountFile())
                                           .rows(QStringLiteral("SELECT name, value FROM fields "
                                                                "WHERE path=?"),
                                                 {recordPath}))
            fields.insert(row[0].toString(), row[1].toDouble());
        QCOMPARE(fields.value("promptTokens"), 13000.0);
        QCOMPARE(fields.value("completionTokens"), 4020.0);
        // The total of both kinds: 13000 + 4020.
        QCOMPARE(fields.value("tokenUsage"), 17020.0);
        QVERIFY(qFuzzyCompare(fields.value("tavixSpentCents"), priced));
    }

    void closingWithUnsavedWorkKeepsTheWindowOpen_data()
    {
        QTest::addColumn<bool>("fixFirst");
        QTest::newRow("saving works again") << true;
        QTest::newRow("quit without saving") << false;
    }
    void closingWithUnsavedWorkKeepsTheWindowOpen()
    {
        QFETCH(bool, fixFirst);
        m_server->setHandler([](const ScriptedServer::Request &request) {
            if (request.json().value("stream").toBool())
                return ScriptedServer::events(
                    ScriptedServer::sse({ScriptedServer::delta("Kept."), "[DONE]"}));
            return ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer("Kept", 1, 1));
        });
        startApp();
        if (QTest::currentTestFailed())
            return;
        // Borrowed from the running app, so it is valid only until cleanup destroys it.
        SqliteDatabase *db = m_app->storeFile()->database();
        // Makes SQLite refuse writes on this connection alone, which stands in for a store that
        // cannot be saved. SQLite's own error text supplies the "readonly" looked for in the
        // banner.
        QVERIFY(db->exec("PRAGMA query_only=1"));
        typePromptAndReturn(QStringLiteral("Keep me"));
        QTRY_VERIFY2(bannerText().contains(QLatin1String("readonly")), qPrintable(bannerText()));

        // Watches from before the close, so that a quit sent during close() would be counted.
        QSignalSpy quit(m_app->appState(), &AppState::quitRequested);
        window()->close();
        // Checked without waiting: the close must be refused on the spot, not undone later.
        QVERIFY(window()->isVisible());
        QTRY_VERIFY2(bannerText().contains(QLatin1String("did not quit")),
                     qPrintable(bannerText()));
        // Trying again while nothing can be saved changes nothing.
        click("retrySave");
        QCOMPARE(quit.size(), 0);
        QVERIFY(window()->isVisible());

        if (fixFirst) {
            QVERIFY(db->exec("PRAGMA query_only=0"));
            click("retrySave");
            // The close asked for earlier is still pending, so a save that succeeds goes on to
            // quit without a second close, and does so exactly once.
            QCOMPARE(quit.size(), 1);
            QTRY_VERIFY(bannerText().isEmpty());
            const auto prompts =
                SqlFile(storeFile())
                    .rows(QStringLiteral("SELECT content FROM message WHERE role='user'"));
            QCOMPARE(prompts.size(), 1);
            QCOMPARE(prompts[0][0].toString(), QStringLiteral("Keep me"));
        } else {
            click("quitWithoutSaving");
            QCOMPARE(quit.size(), 1);
            // Writing is allowed again while the app, and with it db, still exists; cleanup
            // destroys it next.
            QVERIFY(db->exec("PRAGMA query_only=0"));
        }
    }

    // Closed with an unsaved new assistant, the assistants window opens again fresh.
    void assistantsWindowOpensFresh()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        m_app->appState()->openWindow(QStringLiteral("AgentView"));
        // A QPointer turns null when its window is deleted, which is how the wait after close()
        // knows that the window is gone and not merely hidden.
        QPointer<QQuickWindow> first = m_app->assistantsWindow();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        first->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(first));
        QQuickItem *name = findItem(first->contentItem(), QStringLiteral("nameField"));
        QVERIFY(name);
        name->forceActiveFocus();
        QTRY_VERIFY(name->hasActiveFocus());
        for (char c : QByteArray("Draft"))
            QTest::keyClick(first.data(), c);
        QTRY_COMPARE(name->property("text").toString(), QStringLiteral("Draft"));

        first->close();
        // Without this wait, the next openWindow could meet the old window with its draft.
        QTRY_VERIFY(!first);
        m_app->appState()->openWindow(QStringLiteral("AgentView"));
        QQuickWindow *second = m_app->assistantsWindow();
        QVERIFY(second);
        QVERIFY(QTest::qWaitForWindowExposed(second));
        name = findItem(second->contentItem(), QStringLiteral("nameField"));
        QVERIFY(name);
        // An empty text equals a null QString in this comparison.
        QCOMPARE(name->property("text").toString(), QString());
    }

    // Every secondary window closes with Escape and with Ctrl+W; Quit closes them all with
    // the main window.
    void secondaryWindowsCloseAndQuitTakesThemAll()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        // Returns the window, or null, for the caller to check: QVERIFY contains a plain return
        // and cannot be used in a lambda that returns a value. Any name other than "Settings" is
        // taken as the assistants window.
        auto open = [this](const QString &name) {
            m_app->appState()->openWindow(name);
            QPointer<QQuickWindow> opened = name == QLatin1String("Settings")
                                                ? m_app->settingsWindow()
                                                : m_app->assistantsWindow();
            if (opened && QTest::qWaitForWindowExposed(opened)) {
                opened->requestActivate();
                QTest::qWaitForWindowActive(opened);
            }
            return opened;
        };
        for (const QString name : {QStringLiteral("Settings"), QStringLiteral("AgentView")}) {
            // Two windows by two shortcuts: each pair opens the window anew, since the shortcut
            // before it closed it.
            for (const auto &[key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier},
                                                 std::pair{Qt::Key_W, Qt::ControlModifier}}) {
                QPointer<QQuickWindow> opened = open(name);
                QVERIFY(opened);
                QTest::keyClick(opened.data(), key, modifiers);
                // A closed window may be deleted or only hidden; either counts. The null check
                // comes first because the pointer may be cleared.
                QTRY_VERIFY2(!opened || !opened->isVisible(), qPrintable(name));
            }
        }
        QPointer<QQuickWindow> settings = open(QStringLiteral("Settings"));
        QPointer<QQuickWindow> assistants = open(QStringLiteral("AgentView"));
        QVERIFY(settings && assistants);
        // Opening the other two moved activation to them; the main window is made active again so
        // that Ctrl+Q is tried there.
        window()->requestActivate();
        QTRY_VERIFY(window()->isActive());
        QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window()->isVisible());
        QTRY_VERIFY(!settings || !settings->isVisible());
        QTRY_VERIFY(!assistants || !assistants->isVisible());
    }

    // The shell gives the main window the shape of the scene the views show: the chat
    // 1300 × 800 and resizable, the sign-in screen 920 × 800 and fixed.
    void mainWindowTakesTheShapeOfItsScene()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(window()->size(), QSize(1300, 800));
        // A maximum above the current width is what leaves the window resizable.
        QVERIFY(window()->maximumSize().width() > 1300);
        QCOMPARE(window()->title(), QStringLiteral("Tavix"));

        m_app->accountController()->signOut();
        QTRY_VERIFY(find("signInButton"));
        QTRY_COMPARE(window()->size(), QSize(920, 800));
        // Equal minimum and maximum sizes leave no room to resize.
        QCOMPARE(window()->minimumSize(), window()->maximumSize());
        QCOMPARE(window()->title(), QStringLiteral("Tavix"));
    }

    // However the app is left while an answer arrives, the answer stops, is saved with its
    // mark (shown under it) and is charged once before the app is gone.
    void leavingMidAnswerStopsSavesAndBooksIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("note");
        // The three ways of quitting share one note; signing out has its own.
        const QString quit = QStringLiteral("Stopped — Tavix quit while this answer was arriving");
        QTest::newRow("closing the window") << "close" << quit;
        QTest::newRow("SIGTERM") << "SIGTERM" << quit;
        QTest::newRow("SIGINT") << "SIGINT" << quit;
        QTest::newRow("signing out") << "sign-out"
                                     << "Stopped — you signed out while this answer was arriving";
    }
    void leavingMidAnswerStopsSavesAndBooksIt()
    {
        QFETCH(QString, how);
        QFETCH(QString, note);
        m_server->setHandler([](const ScriptedServer::Request &request) {
            if (request.json().value("stream").toBool()) {
                ScriptedServer::Reply reply =
                    ScriptedServer::events(ScriptedServer::sse({ScriptedServer::delta("Hello")}));
                // The connection stays open after "Hello", so the answer is still arriving when
                // the test leaves.
                reply.close = false; // and nothing more
                return reply;
            }
            return ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer("Hi", 30, 2));
        });
        startApp();
        if (QTest::currentTestFailed())
            return;
        // Must exist and be connected before raise() below; a signal's default action would end
        // the test program itself.
        UnixSignals unixSignals;
        connect(&unixSignals, &UnixSignals::received, m_app.get(), &TavixApp::quitNow);
        typePromptAndReturn(QStringLiteral("Say hello"));
        AnswerController *content = m_app->answers();
        ChatListController *chats = m_app->chatList();
        QTRY_VERIFY(chats->selectedChat());
        Message *answer = chats->selectedChat()->sortedMessages().last();
        QTRY_COMPARE(answer->content(), QStringLiteral("Hello"));
        // Makes sure the answer is really unfinished, or the test would only cover leaving after
        // the end.
        QVERIFY(!content->isLoadingFor().isEmpty());

        // raise() sends the signal to this same process, so app and test go through the quit
        // together and the objects can still be examined afterwards.
        if (how == "close")
            window()->close();
        else if (how == "sign-out")
            m_app->accountController()->signOut();
        else
            ::raise(how == "SIGTERM" ? SIGTERM : SIGINT);
        // The booking is confirmed before the way out returns.
        QTRY_COMPARE(usageRecords().size(), 1);
        QCOMPARE(content->unconfirmedBookings(), 0);
        QCOMPARE(content->isLoadingFor(), QString());
        QVERIFY(usageRecords().constFirst().endsWith(answer->idText()));
        // The stream sent no usage event, so no exact price is expected, only that something was
        // taken.
        QVERIFY(balanceInFile() < startCents);

        const auto rows = SqlFile(storeFile())
                              .rows(QStringLiteral("SELECT content, ending, endingDetail FROM "
                                                   "message WHERE role='assistant'"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toString(), QStringLiteral("Hello"));
        QCOMPARE(rows[0][1].toInt(), int(Message::Ending::Stopped));
        QCOMPARE(answer->endingNote(), note);
        // Signing out replaces the chat with the sign-in page, so there is no conversation to look
        // in.
        if (how != "sign-out") {
            // Under the answer in the conversation.
            QQuickItem *mark = findVisible(window()->contentItem(), "answerError");
            QVERIFY(mark);
            // The note is read from the last child item of the mark; adding an item after it would
            // break this lookup.
            QCOMPARE(mark->childItems().constLast()->property("text").toString(), note);
        }
    }

    void answerLeftUnchargedIsChargedOnceSomeoneSignsIn()
    {
        // The last run died mid-answer with nobody signed in to charge it (no kept session).
        const QUuid chatId = QUuid::createUuid();
        const QUuid messageId = QUuid::createUuid();
        // Runs before the app exists, so it finds the entry at start-up as if left by an earlier
        // run. A failing check here leaves only the lambda; the currentTestFailed() below catches
        // it.
        startApp(false, [&](const QString &folder) {
            AnswerJournal journal(QDir(folder).filePath(StoreFile::journalFolderName));
            AnswerJournal::Entry entry;
            entry.messageId = messageId;
            entry.chatId = chatId;
            entry.modelApiName = QStringLiteral("openai/gpt-4o");
            entry.promptEstimate = 300;
            QVERIFY(journal.begin(entry));
            QVERIFY(journal.append(messageId, QStringLiteral("Half an answer")));
        });
        if (QTest::currentTestFailed())
            return;
        // With nobody signed in, the entry waits and nothing is booked.
        QCOMPARE(usageRecords().size(), 0);

        QTRY_VERIFY(findVisible(window()->contentItem(), QStringLiteral("signInButton")));
        click("signInButton");
        QTRY_COMPARE(usageRecords().size(), 1);
        QVERIFY(usageRecords().constFirst().endsWith(
            messageId.toString(QUuid::WithoutBraces).toUpper()));
        QVERIFY(balanceInFile() < startCents);
        QTRY_COMPARE(m_app->answers()->unconfirmedBookings(), 0);
        // The entry is dropped from the journal once it is charged; left there, it could be
        // charged again at a later sign-in.
        QTRY_VERIFY(AnswerJournal(QDir(m_dir->path()).filePath(StoreFile::journalFolderName))
                        .entries()
                        .isEmpty());

        // Signing out and in again charges nothing more.
        const double charged = balanceInFile();
        m_app->accountController()->signOut();
        // Waits until the user is really gone, so that the click below starts a new sign-in.
        QTRY_VERIFY(!m_app->backend()->currentUser());
        QTRY_VERIFY(findVisible(window()->contentItem(), QStringLiteral("signInButton")));
        click("signInButton");
        QTRY_VERIFY(m_app->backend()->currentUser());
        // A second charge would come late and there is no event to wait for when none comes, so
        // the test allows it some time before counting.
        QTest::qWait(200);
        QCOMPARE(usageRecords().size(), 1);
        QCOMPARE(balanceInFile(), charged);
    }

    void ctrlQQuitsFromTheSignInPageToo()
    {
        startApp(false);
        if (QTest::currentTestFailed())
            return;
        // Waiting for the button shows that the sign-in page is up before the shortcut is tried on
        // it.
        QTRY_VERIFY(findVisible(window()->contentItem(), QStringLiteral("signInButton")));
        window()->requestActivate();
        QTRY_VERIFY(window()->isActive());
        QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window()->isVisible());
    }

    void rejectedKeyBooksNothing()
    {
        // Refuses every request alike, the model list at start included.
        m_server->setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::status(
                401, "Unauthorized", R"({"error":{"message":"No auth credentials","code":401}})");
        });
        startApp();
        if (QTest::currentTestFailed())
            return;
        typePromptAndReturn(QStringLiteral("Say hello"));

        AnswerController *content = m_app->answers();
        QTRY_VERIFY(content->lastErrorText().contains(QLatin1String("401")));
        // Nothing booked means little while the request is still running, so the counts are read
        // only after loading ends.
        QTRY_VERIFY(content->isLoadingFor().isEmpty());
        QCOMPARE(usageRecords().size(), 0);
        QCOMPARE(balanceInFile(), startCents);
        QCOMPARE(find("balancePill")->property("text").toString(), QStringLiteral("$12.34"));
    }
};

// Creates the GUI application that the windows need, then runs the private slots in the order they
// are declared, those with a _data slot once per row.
QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"

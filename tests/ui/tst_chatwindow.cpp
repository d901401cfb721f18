// The main window's real QML scene, offscreen, driven by keys, clicks and drops: the real chat
// window's controllers over a store in a temporary folder, answering through a loopback server, and
// the real account state over the embedded backend.
#include "support/ChatStack.h"
#include "support/LocalAccount.h"

#include "chat/RemoteImageLoader.h"
#include "core/SecretStore.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/DefaultAgent.h"
#include "ui/chat/PromptMetrics.h"
#include "ui/state/AppState.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked into this program statically. Without this reference the linker could
// leave its plugin out, and the types that MainWindow.qml imports would not be registered.
Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {
// A 40 by 30 picture in one colour. PNG is lossless, so a test can decode the bytes and compare a
// pixel exactly, and the same colour encodes to the same bytes, so lists of images can be compared
// as byte arrays.
QByteArray pngOfColor(Qt::GlobalColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

// Each test function, and each data row of one, gets its own store, account, engine and window
// from `init` and loses them in `cleanup`, so nothing selected, typed or deleted carries over.
// Tests act through window events or the controllers, then look at both sides: the items found by
// object name and the records in the store. A plain compare right after an action states that the
// effect is immediate, while the QTRY forms allow for loading, layout, timers and the network.
class ChatWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatStack> m_chat;
    std::unique_ptr<LocalAccount> m_account;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // In order of age, one minute apart: `m_chats[0]` is Alpha, the oldest, and `last()` is
    // Juliett, the newest and so the first row of the list. The records are inserted into the
    // store, and this class never deletes the pointers.
    QList<AiChat *> m_chats;
    Agent *m_default = nullptr;

    // These shortcuts dereference what `init` builds, so they work only between `init` and
    // `cleanup`.
    RecordStore *context() const { return m_chat->context(); }
    AnswerController *answers() const { return m_chat->answers.get(); }
    ChatListController *chatList() const { return m_chat->chatList.get(); }
    ComposerController *composerController() const { return m_chat->composer.get(); }
    AccountController *auth() const { return m_account->auth.get(); }

    // Through the visual tree: list and repeater rows have no QObject parent.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        // Depth first, and the first match wins. Hidden items are found as well, so a hit proves
        // only that the item exists; where a part is hidden rather than unloaded, the tests also
        // ask `isVisible`.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    template <typename T = QQuickItem> T *find(const char *name)
    {
        // Null when no item has the name or when it is of another type. Searches anew on each
        // call, which matters inside QTRY checks, where the item may appear or go while waiting.
        return qobject_cast<T *>(findItem(m_window->contentItem(), QLatin1String(name)));
    }
    // By object name, through both the object tree and the item tree: a Repeater's items
    // belong to their parent item only.
    QObject *findObject(const char *name)
    {
        // Breadth first from the window. Following object children as well as items reaches menus
        // and actions, which are no items and which `findItem` cannot see. An item is often both
        // an object child and a visual child of its parent, so `seen` keeps it and all below it
        // from being walked twice.
        QSet<QObject *> seen;
        QList<QObject *> queue{m_window.get(), m_window->contentItem()};
        while (!queue.isEmpty()) {
            QObject *object = queue.takeFirst();
            if (!object || seen.contains(object))
                continue;
            seen.insert(object);
            if (object->objectName() == QLatin1String(name))
                return object;
            queue.append(object->children());
            if (auto *item = qobject_cast<QQuickItem *>(object))
                for (QQuickItem *child : item->childItems())
                    queue.append(child);
        }
        return nullptr;
    }
    void click(QQuickItem *item)
    {
        // A failed check returns from this helper only: the failure is recorded, but the calling
        // test goes on with its next statement. The same holds for the checks in the other
        // helpers.
        QVERIFY(item);
        // Scene coordinates are the window's own, so the click goes through normal hit testing and
        // an item lying on top would take it. An item 40 by 20 at scene position (100, 50) is
        // clicked at (120, 60).
        const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, center.toPoint());
    }
    void typeKeys(const QString &text)
    {
        // Keys go to whichever item has the focus, so focus the field first. Only Latin-1
        // characters work: `toLatin1` turns others into 0.
        for (QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }
    QQuickItem *promptArea() { return find("promptArea"); }
    QObject *composer() { return findObject("composer"); }
    // Gives access to the blocks, their formats and their layout, none of which the editor's
    // `text` property shows. The prompt area must exist when this is called.
    QTextDocument *promptDocument()
    {
        auto *doc = promptArea()->property("textDocument").value<QQuickTextDocument *>();
        return doc ? doc->textDocument() : nullptr;
    }
    static QString numberedLines(int count)
    {
        // Joined without a break at the end, so the number of lines is also the number of text
        // blocks: three lines have two breaks and make three blocks.
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines.append(QStringLiteral("line %1 of the pasted text").arg(i));
        return lines.join(QLatin1Char('\n'));
    }
    // What is wrong with a prompt line's spacing, or empty: it carries the spacing, and the
    // line after it is laid out one line of its font plus the spacing further down.
    static QString spacingProblem(const QTextBlock &block)
    {
        const QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() != QTextBlockFormat::LineDistanceHeight ||
            format.lineHeight() != PromptMetrics::lineSpacing)
            return QStringLiteral("line %1 carries no spacing").arg(block.blockNumber());
        // The last line has nothing below it to measure against, so for that one only the format
        // is checked.
        const QTextBlock next = block.next();
        if (!next.isValid())
            return {};
        auto *layout = block.document()->documentLayout();
        // Measured from the top of this line to the top of the next, which includes the spacing
        // between them. With a font line of 18 and a spacing of 4 the step would have to be
        // exactly 22.
        const qreal step =
            layout->blockBoundingRect(next).top() - layout->blockBoundingRect(block).top();
        const qreal line = block.layout()->lineAt(0).height();
        // A line that wraps has more than one layout line and is reported too, so the text tested
        // must fit the width of the editor.
        if (block.layout()->lineCount() != 1 || step != line + PromptMetrics::lineSpacing)
            return QStringLiteral("line %1 takes %2, its font's line %3")
                .arg(block.blockNumber())
                .arg(step)
                .arg(line);
        return {};
    }
    void focusPrompt()
    {
        QQuickItem *area = promptArea();
        QVERIFY(area);
        area->forceActiveFocus();
        // Key events sent to the window reach the item with active focus, so no key may be sent
        // before the prompt has it.
        QTRY_VERIFY(area->hasActiveFocus());
    }
    void typeInPrompt(const QString &text)
    {
        // Sets the whole text at once, so line breaks in it do not count as Return keys. The wait
        // ends when the composer's own copy has followed the editor.
        promptArea()->setProperty("text", text);
        QTRY_COMPARE(composer()->property("text").toString(), text);
        // An empty selection at the end puts the cursor behind the text, so that the next key or
        // paste is added there.
        QMetaObject::invokeMethod(promptArea(), "select", Q_ARG(int, text.size()),
                                  Q_ARG(int, text.size()));
    }
    void sendWithoutWaiting(const QString &text)
    {
        // Comes back right after the key event, for tests that watch an answer while it streams or
        // count what sending emits.
        focusPrompt();
        typeInPrompt(text);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
    }
    // Sends the prompt with Return and waits until its answer is done.
    void sendAndWait(const QString &text)
    {
        focusPrompt();
        typeInPrompt(text);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // An empty `isLoadingFor` means that no answer is running, which is also true when nothing
        // was sent. A test that needs proof of sending has to count the prompts itself.
        QTRY_VERIFY(answers()->isLoadingFor().isEmpty());
    }
    QStringList chatTitles() const
    {
        QStringList titles;
        // Read from the store, not from the list, so a search in the sidebar hides nothing here.
        // The titles are sorted so that no test depends on the order in which the store returns
        // them.
        for (const AiChat *chat : context()->fetch<AiChat>())
            titles.append(chat->title());
        titles.sort();
        return titles;
    }

private slots:
    // Images fetched by address are cached in the test folder, not the user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The stack comes first because the store, the controllers and the image loader that the
        // rest of this function hands out all live in it. A failed check in `init` keeps the test
        // function from running.
        m_chat = std::make_unique<ChatStack>();
        QVERIFY(m_chat->isValid());
        // Saves come only from the window: the store's own autosave waits.
        context()->setAutosaveDelay(3600 * 1000);
        m_default = ensureDefaultAgent(context());
        m_chats.clear();
        const QStringList titles = {"Alpha",   "Bravo", "Charlie", "Delta", "Echo",
                                    "Foxtrot", "Golf",  "Hotel",   "India", "Juliett"};
        const QDateTime base(QDate(2025, 3, 5), QTime(9, 7));
        for (int i = 0; i < titles.size(); ++i) {
            // The times are fixed and in the past, so a chat created while a test runs is newer
            // than all of these and sorts in front of them.
            auto *chat = new AiChat(titles[i], base.addSecs(60 * i));
            context()->insert(chat);
            m_chats.append(chat);
        }
        // Saving here leaves the store without pending changes, so `hasChanges` later tells only
        // of what the test itself did. The rename test depends on this.
        QVERIFY(context()->save());
        // Brings the ten chats into the list's query before the window is built on it.
        chatList()->filteredChats()->refresh();
        m_account = std::make_unique<LocalAccount>();
        m_appState = std::make_unique<AppState>();
        // The state gets its store and its account before any QML exists, so the window's first
        // bindings already read both.
        m_appState->setRecordStore(context());
        m_appState->setAccountController(auth());

        // The main window as the application loads it; the shell's 1300 × 800 chat shape.
        m_engine = std::make_unique<QQmlEngine>();
        // Lets the engine resolve the module's imports from the resources built into the program.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Tavix/app/MainWindow.qml")));
        // Initial properties are set before the object is completed, so bindings never see them
        // missing. The objects passed are only borrowed by the window and have to outlive it. A
        // QML error or a root that is no window gives null here, and the check below then prints
        // the component's errors.
        m_window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(m_appState.get())},
             {QStringLiteral("chatList"), QVariant::fromValue(chatList())},
             {QStringLiteral("composer"), QVariant::fromValue(composerController())},
             {QStringLiteral("answers"), QVariant::fromValue(answers())},
             {QStringLiteral("imageLoader"), QVariant::fromValue(&m_chat->imageLoader)}})));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->resize(1300, 800);
        m_window->show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The composer is shown only once the account has read its user, which takes some turns of
        // the event loop. Waiting here lets each test start in the signed-in scene.
        QTRY_VERIFY(composer());
    }

    void cleanup()
    {
        // The reverse of the order in `init`: the window's bindings use the engine, the state and
        // the controllers, so it goes first; the state refers to the account and the store, so it
        // goes before them; the stack that holds the store goes last.
        m_window.reset();
        m_engine.reset();
        m_appState.reset();
        m_account.reset();
        m_chat.reset();
    }

    void returnSendsTrimmedTextAndClearsTheEditor_data()
    {
        // `sends` is expected of the button and of Return alike. In the row that sends nothing,
        // `sentText` is not compared. Trimming takes the outer blanks and breaks only: "  hello
        // \n" becomes "hello", while "a\nb" keeps its break. One image is enough to send an
        // otherwise blank prompt.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("sentText");
        QTest::newRow("padded word") << "  hello \n" << 0 << true << "hello";
        QTest::newRow("blank without images") << "  \n  " << 0 << false << "";
        QTest::newRow("blank with one image") << " \n " << 1 << true << "";
        QTest::newRow("inner breaks kept") << "a\nb" << 0 << true << "a\nb";
    }
    void returnSendsTrimmedTextAndClearsTheEditor()
    {
        QFETCH(QString, typed);
        QFETCH(int, images);
        QFETCH(bool, sends);
        QFETCH(QString, sentText);
        // Makes a list of `images` equal pictures; 0 gives an empty list.
        composerController()->setImagesData(QList<QByteArray>(images, pngOfColor(Qt::red)));
        focusPrompt();
        typeInPrompt(typed);
        QCOMPARE(composer()->property("hasContent").toBool(), sends);
        // A mouse area's own `enabled`: whether it takes clicks.
        QCOMPARE(find("sendButton")->property("enabled").toBool(), sends);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // Nothing is sent and the draft stays exactly as typed, blanks included: trimming applies
        // to what is sent, not to what is in the editor.
        if (!sends) {
            QVERIFY(m_chat->prompts().isEmpty());
            QCOMPARE(composer()->property("text").toString(), typed);
            return;
        }
        // Read without waiting: the prompt is in the store by the time the key event returns,
        // whether or not the answer has arrived.
        const QList<Message *> prompts = m_chat->prompts();
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts[0]->content(), sentText);
        QCOMPARE(prompts[0]->images().size(), images);
        // A new chat with the picker's assistant; its answer without web search.
        AiChat *chat = chatList()->selectedChat();
        QVERIFY(chat);
        QCOMPARE(chat->agent(), m_default);
        // The answer's message exists as soon as the prompt is sent and sorts behind it, so its
        // role and its web search mark can be checked while its text is still on the way.
        QCOMPARE(chat->sortedMessages().constLast()->role(), Message::Role::Assistant);
        QCOMPARE(chat->sortedMessages().constLast()->usedWebSearch(), false);
        // The composer and the editor each hold the text, and both have to be emptied.
        QCOMPARE(composer()->property("text").toString(), QString());
        QCOMPARE(promptArea()->property("text").toString(), QString());
        // Back to one line of the prompt's font.
        QCOMPARE(composer()->property("textHeight").toReal(),
                 PromptMetrics::lineHeightFor(composer()->property("fontSize").toReal()));
    }

    void shiftReturnBreaksTheLineWithoutSending()
    {
        focusPrompt();
        typeInPrompt(QStringLiteral("first"));
        // The cursor stands behind "first", so the break and the keys that follow are added at the
        // end.
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeKeys(QStringLiteral("second"));
        QVERIFY(m_chat->prompts().isEmpty());
        QCOMPARE(composer()->property("text").toString(), QStringLiteral("first\nsecond"));
        // Two lines are taller than one.
        QTRY_VERIFY(composer()->property("textHeight").toReal() > 30);
    }

    void returnWhileAnsweringSendsNothing()
    {
        // The server keeps writing the first answer until it is stopped.
        m_chat->answer = ChatStack::streamed({QStringLiteral("Thinking")}, false);
        // Sent through the controller, so the editor stays empty and the text typed below is a
        // second prompt.
        composerController()->send(QStringLiteral("first"), m_default, false);
        QTRY_VERIFY(find("stopButton"));
        focusPrompt();
        typeInPrompt(QStringLiteral("hello"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // The one prompt is the first. The refused Return also leaves "hello" in the editor, ready
        // to be sent later.
        QCOMPARE(m_chat->prompts().size(), 1);
        QCOMPARE(composer()->property("text").toString(), QStringLiteral("hello"));
        click(find("stopButton"));
        // Stopping takes effect within the click. The send button takes the stop button's place
        // afterwards, so that is waited for.
        QCOMPARE(answers()->isLoadingFor(), QString());
        QTRY_VERIFY(find("sendButton"));
    }

    // An answer several screens long streams in at a model's pace: the pane keeps its end in
    // view to the last line, and once the user scrolls up it stays where they left it.
    void paneFollowsAStreamingAnswerUntilTheUserScrolls_data()
    {
        QTest::addColumn<bool>("scrollUp");
        QTest::newRow("left alone") << false;
        QTest::newRow("scrolled up") << true;
    }
    void paneFollowsAStreamingAnswerUntilTheUserScrolls()
    {
        QFETCH(bool, scrollUp);
        // Starts without events and adds 160 text deltas, each a paragraph of its own because of
        // the blank line behind it. The `[DONE]` event ends the stream, after which `isLoadingFor`
        // becomes empty.
        ScriptedServer::Reply reply = ScriptedServer::events({});
        for (int i = 0; i < 160; ++i)
            reply.steps.append(
                {"data: " +
                     ScriptedServer::delta(QStringLiteral("Line %1 of a long answer.\n\n").arg(i)) +
                     "\n\n",
                 15});
        reply.steps.append({"data: [DONE]\n\n", 15});
        m_chat->answer = reply;
        composerController()->send(QStringLiteral("A long story, please"), m_default, false);
        QQuickItem *list = find("conversationList");
        QVERIFY(list);
        // The scroll state is a property of the list's parent item. It tells whether the user has
        // taken over and whether the button back to the end is offered.
        QObject *state = list->parentItem()->property("scrollState").value<QObject *>();
        QVERIFY(state);
        const auto contentY = [list] { return list->property("contentY").toReal(); };
        const auto atEnd = [list] { return list->property("atYEnd").toBool(); };
        // The length of the conversation in heights of the pane: 2400 of content in a pane 800
        // high is 3.
        const auto screens = [list] {
            return list->property("contentHeight").toReal() / list->height();
        };

        // Two screens in, the stream still running, the end is in view.
        QTRY_VERIFY_WITH_TIMEOUT(screens() > 2, 10000);
        // The answer must still be running here, otherwise the checks after it would say nothing
        // about following a stream.
        QVERIFY(!answers()->isLoadingFor().isEmpty());
        QTRY_VERIFY(atEnd());
        qreal left = 0;
        if (scrollUp) {
            const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
            // An angle of 360 is three wheel notches of 120, and positive means up. The event goes
            // to the window over the middle of the list, so it takes the same path as a real wheel
            // turn.
            QWheelEvent wheel(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(m_window.get(), &wheel);
            QTRY_VERIFY(state->property("userHasScrolled").toBool());
            // The wheel may set the list moving for a while. A position read before it rests would
            // differ from the final one, and the exact comparison at the end would fail.
            QTRY_VERIFY(!list->property("moving").toBool());
            left = contentY();
        }
        QTRY_VERIFY_WITH_TIMEOUT(answers()->isLoadingFor().isEmpty(), 20000);
        QVERIFY(screens() > 3);
        // Counting starts at 0, so the last of the 160 lines is 159. The stored text has to be
        // whole in both rows, whatever the pane shows.
        QVERIFY(chatList()->selectedChat()->sortedMessages().last()->content().endsWith(
            QStringLiteral("Line 159 of a long answer.\n\n")));
        if (scrollUp) {
            // Gives a late scroll time to happen. The position must then be exactly the one the
            // user left, although much text was added below it.
            QTest::qWait(100);
            QCOMPARE(contentY(), left);
            QVERIFY(!atEnd());
            QVERIFY(state->property("showScrollToBottom").toBool());
        } else {
            QTRY_VERIFY(atEnd());
            QTest::qWait(100); // the whole text's last layout keeps it there
            QVERIFY(atEnd());
            QVERIFY(!state->property("showScrollToBottom").toBool());
        }
    }

    void webSearchStaysOnForLaterPrompts()
    {
        click(find("webSearch"));
        sendAndWait(QStringLiteral("one"));
        sendAndWait(QStringLiteral("two"));
        // Prompts and answers take turns, so the answers are at 1 and 3. The switch is clicked
        // once only, so the mark on the second answer shows that sending did not turn it off.
        const QList<Message *> messages = chatList()->selectedChat()->sortedMessages();
        QCOMPARE(m_chat->prompts().size(), 2);
        QCOMPARE(messages.size(), 4);
        QVERIFY(messages[1]->usedWebSearch() && messages[3]->usedWebSearch());
    }

    void balanceDecidesComposerOrNotice_data()
    {
        // The balance is in cents: 1234 shows as $12.34 and -5 as -$0.05. The composer needs more
        // than zero, so one cent is enough. The notice takes its place only while a chat is open;
        // with no chat selected and nothing left, neither of the two is shown.
        QTest::addColumn<double>("balance");
        QTest::addColumn<bool>("chatSelected");
        QTest::addColumn<bool>("composerShown");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<QString>("pill");
        QTest::newRow("zero, chat open") << 0.0 << true << false << true << "$0.00";
        QTest::newRow("zero, no chat") << 0.0 << false << false << false << "$0.00";
        QTest::newRow("negative, chat open") << -5.0 << true << false << true << "-$0.05";
        QTest::newRow("one cent") << 1.0 << true << true << false << "$0.01";
        QTest::newRow("dollars") << 1234.0 << false << true << false << "$12.34";
    }
    void balanceDecidesComposerOrNotice()
    {
        QFETCH(double, balance);
        QFETCH(bool, chatSelected);
        QFETCH(bool, composerShown);
        QFETCH(bool, noticeShown);
        QFETCH(QString, pill);
        chatList()->setSelectedChat(chatSelected ? m_chats[0] : nullptr);
        QVERIFY(m_account->setBalance(balance));
        // The new balance reaches the controller through the backend, so the window is looked at
        // only after it has arrived.
        QTRY_COMPARE(auth()->currentBalance(), balance);
        // The composer is missing from the tree when it is not wanted, so its existence is
        // compared. The notice stays in the tree and is only hidden, so it is asked for its
        // visibility.
        QTRY_COMPARE(composer() != nullptr, composerShown);
        QCOMPARE(find("insufficientBalance")->isVisible(), noticeShown);
        auto *balancePill = find("balancePill");
        QCOMPARE(balancePill->findChild<QQuickItem *>("buttonText")->property("text").toString(),
                 pill);
    }

    void updatePillFollowsAnnouncedVersion_data()
    {
        // The pill shows for an announced version whose text differs from 1.0.0, with no ordering
        // of versions: the older 0.9 shows it too, and so does 1.0, although it means the same
        // number.
        QTest::addColumn<bool>("hasVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("shown");
        QTest::newRow("absent") << false << "" << false;
        QTest::newRow("same") << true << "1.0.0" << false;
        QTest::newRow("newer") << true << "1.0.1" << true;
        QTest::newRow("older") << true << "0.9" << true;
        QTest::newRow("same number, other spelling") << true << "1.0" << true;
    }
    void updatePillFollowsAnnouncedVersion()
    {
        QFETCH(bool, hasVersion);
        QFETCH(QString, version);
        QFETCH(bool, shown);
        // The row without a version announces nothing at all, so it checks the state in which a
        // fresh account starts.
        if (hasVersion) {
            QVERIFY(m_account->announceVersion(version));
            QTRY_COMPARE(auth()->version(), version);
        }
        QCOMPARE(auth()->hasVersion(), hasVersion);
        QCOMPARE(find("updatePill")->isVisible(), shown);
    }

    void deleteAllChatsPassesExactlyTheVisiblePositions()
    {
        // Search "ha" narrows the list to Alpha and Charlie.
        auto *search = find("searchField");
        // The search runs with each key, so the text is complete in the controller once the last
        // key is handled. The capitals also check that case does not matter.
        search->forceActiveFocus();
        typeKeys(QStringLiteral("HA"));
        QCOMPARE(chatList()->searchChat(), QStringLiteral("HA"));
        QTRY_COMPARE(find<QQuickItem>("chatList")->property("count").toInt(), 2);
        QVERIFY(findObject("deleteAllChats")->property("destructive").toBool());
        // Runs the menu entry's action directly, without opening the menu.
        QMetaObject::invokeMethod(findObject("deleteAllChats"), "triggered");
        // Asked first, naming how many go; cancelling deletes nothing.
        QTRY_VERIFY(find("confirmDeleteAllQuestion"));
        QCOMPARE(find("confirmDeleteAllQuestion")->property("text").toString(),
                 QStringLiteral("Delete all 2 chats?"));
        QTRY_VERIFY(find("cancelDeleteAll")->isVisible());
        click(find("cancelDeleteAll"));
        // A closed question may be gone from the tree or only hidden, and either counts as closed.
        QTRY_VERIFY(!find("confirmDeleteAllQuestion") ||
                    !find("confirmDeleteAllQuestion")->isVisible());
        QCOMPARE(chatTitles().size(), 10);
        QMetaObject::invokeMethod(findObject("deleteAllChats"), "triggered");
        QTRY_VERIFY(find("confirmDeleteAllButton") && find("confirmDeleteAllButton")->isVisible());
        click(find("confirmDeleteAllButton"));
        // Exactly the two chats that matched are gone. The eight that the search had hidden are
        // still in the store.
        QCOMPARE(chatTitles(), (QStringList{"Bravo", "Delta", "Echo", "Foxtrot", "Golf", "Hotel",
                                            "India", "Juliett"}));

        // An empty list asks nothing: nothing goes, and the selection is cleared.
        chatList()->setSelectedChat(m_chats[1]);
        chatList()->setSearchChat(QStringLiteral("zzz"));
        QTRY_COMPARE(find<QQuickItem>("chatList")->property("count").toInt(), 0);
        QMetaObject::invokeMethod(findObject("deleteAllChats"), "triggered");
        QCOMPARE(chatList()->selectedChat(), nullptr);
        QCOMPARE(chatTitles().size(), 8);
    }

    // Deleting one chat from its menu asks first, by its title; the chat being read stays.
    void deletingOneChatAsksAndKeepsTheOneBeingRead()
    {
        chatList()->setSelectedChat(m_chats[1]);
        AiChat *doomed = m_chats[3];
        // Copied before the deletion, so the checks at the end do not depend on what the record
        // holds by then.
        const QString title = doomed->title();
        // Despite its name the method takes the chat itself, not a position. It raises the same
        // question, with the same buttons, as deleting all chats.
        QMetaObject::invokeMethod(find("sidebar"), "deleteChatAt", Q_ARG(AiChat *, doomed));
        QTRY_VERIFY(find("confirmDeleteAllQuestion") &&
                    find("confirmDeleteAllQuestion")->isVisible());
        QCOMPARE(find("confirmDeleteAllQuestion")->property("text").toString(),
                 QStringLiteral("Delete \u201C%1\u201D?").arg(title));
        QTRY_VERIFY(find("cancelDeleteAll")->isVisible());
        click(find("cancelDeleteAll"));
        QTRY_VERIFY(!find("confirmDeleteAllQuestion") ||
                    !find("confirmDeleteAllQuestion")->isVisible());
        QVERIFY(!doomed->isDeleted());

        QMetaObject::invokeMethod(find("sidebar"), "deleteChatAt", Q_ARG(AiChat *, doomed));
        QTRY_VERIFY(find("confirmDeleteAllButton") && find("confirmDeleteAllButton")->isVisible());
        click(find("confirmDeleteAllButton"));
        // Also shows that the object outlives its deletion: the record can still be asked, though
        // the store no longer returns it.
        QTRY_VERIFY(doomed->isDeleted());
        QCOMPARE(chatTitles().size(), 9);
        QVERIFY(!chatTitles().contains(title));
        QCOMPARE(chatList()->selectedChat(), m_chats[1]);
    }

    // The welcome's button lies over the empty conversation list; the click reaches it.
    void openAssistantsRequestsTheAssistantsWindow()
    {
        chatList()->setSelectedChat(nullptr);
        QTRY_VERIFY(find("openAssistants") && find("openAssistants")->isVisible());
        // Has to listen before the click, since a spy records only what is emitted after it was
        // made. The signal's first argument names the window wanted.
        QSignalSpy requested(m_appState.get(), &AppState::windowRequested);
        click(find("openAssistants"));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.constFirst().constFirst().toString(), QStringLiteral("AgentView"));
    }

    // Titles and names come from stored records and models: markup in them is shown as it is
    // written and fetches nothing.
    void storedTextIsShownLiterally()
    {
        // The port is chosen by the system. The server never accepts or answers: a pending
        // connection is already proof that the markup was loaded as an image.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/x\"><b>bold</b>")
                                   .arg(server.serverPort());
        m_chats.last()->setTitle(markup); // the newest: the first row
        m_default->setName(markup);
        chatList()->setSelectedChat(m_chats.last());
        QTRY_COMPARE(find("chatTitle")->property("text").toString(), markup);
        QTest::qWait(300); // room for a fetch, were one started
        QVERIFY(!server.hasPendingConnections());

        QList<QQuickItem *> showing;
        // Walks the whole item tree and collects the text items that show the markup. Their `text`
        // property returns the source as written in any format, so equal text alone would not
        // prove plain display; the format has to be compared too.
        QList<QQuickItem *> queue{m_window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem *item = queue.takeFirst();
            if (item->inherits("QQuickText") && item->property("text").toString() == markup)
                showing.append(item);
            queue.append(item->childItems());
        }
        // Without this the loop below would also pass if no item had been found.
        QVERIFY(showing.size() >= 2); // the chat's row and the assistant picker
        for (QQuickItem *text : showing)
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    }

    void renameCommitSavesAndCancelRestores()
    {
        AiChat *chat = m_chats.last(); // newest: first row
        // Starts the rename as the row's menu would, leaving the keys for the field that appears.
        chatList()->setEditingChat(chat);
        auto *field = find("renameField");
        QTRY_VERIFY(field && field->isVisible());
        QTRY_VERIFY(field->hasActiveFocus());
        typeKeys(QStringLiteral(" draft"));
        // Each key changes the record's title at once, not only a copy in the field. Cancelling
        // therefore has to write the old title back, and it does so without saving, which leaves
        // the store with changes pending.
        QCOMPARE(chat->title(), QStringLiteral("Juliett draft"));
        click(find("renameCancel"));
        QCOMPARE(chat->title(), QStringLiteral("Juliett"));
        QCOMPARE(chatList()->editingChat(), nullptr);
        QVERIFY(context()->hasChanges()); // not saved

        chatList()->setEditingChat(chat);
        QTRY_VERIFY(find("renameField")->hasActiveFocus());
        // Selecting all and deleting empties the field, so Return commits an empty title.
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_Backspace);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // An empty title is committed as it is.
        QCOMPARE(chat->title(), QString());
        QVERIFY(!context()->hasChanges()); // saved
        QCOMPARE(chatList()->editingChat(), nullptr);
    }

    void pickerStartsWithTheDefaultAssistant()
    {
        // An assistant that joins the store later must not displace the default one in the picker.
        // The selection, the label and the initials are compared, since each could go wrong alone.
        auto *newer = new Agent(QStringLiteral("r"), m_default->model(), QString());
        context()->insert(newer);
        QCOMPARE(composerController()->selectedAgent(), m_default);
        QCOMPARE(find("pillLabel")->property("text").toString(), QStringLiteral("TX AI"));
        QCOMPARE(find("pillInitials")->property("text").toString(), QStringLiteral("TX"));
    }

    // The prompt's lines all carry the spacing, however they came: each is one line of the
    // prompt's font plus the spacing high, first, middle and last alike.
    void pastedAndSetLinesAreSpaced_data()
    {
        // `before` is what the prompt holds first. A plain paste is added behind it, so "draft "
        // stays in front of the first line; pasting over the selection and setting the text both
        // replace it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("before");
        QTest::newRow("pasted after a word") << "paste" << 300 << "draft ";
        QTest::newRow("pasted over the selection") << "paste over" << 300 << "draft";
        // Some hundred kilobytes: in many pieces.
        QTest::newRow("long paste") << "paste" << 8000 << "draft ";
        QTest::newRow("set by the composer") << "set" << 300 << "draft";
    }
    void pastedAndSetLinesAreSpaced()
    {
        QFETCH(QString, how);
        QFETCH(int, count);
        QFETCH(QString, before);
        focusPrompt();
        typeInPrompt(before);
        const QString lines = numberedLines(count);
        const QString expected = how == "paste" ? before + lines : lines;
        if (how == "set") {
            composer()->setProperty("text", lines);
        } else {
            if (how == "paste over")
                QMetaObject::invokeMethod(promptArea(), "selectAll");
            QGuiApplication::clipboard()->setText(lines);
            QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
        }
        // A long paste goes in over many turns of the event loop, hence the long limit. The
        // controller's draft is compared only after the composer has the whole text.
        QTRY_COMPARE_WITH_TIMEOUT(composer()->property("text").toString(), expected, 60000);
        QCOMPARE(composerController()->draft(), expected);
        QTextDocument *doc = promptDocument();
        // The word in front shares its block with the first pasted line, so 300 lines make 300
        // blocks in each of the cases.
        QCOMPARE(doc->blockCount(), count);
        // For 300 lines these are blocks 0, 150, 298 and 299. Checking the one before the last
        // measures the distance to the last line, which has no distance of its own.
        for (int n : {0, count / 2, count - 2, count - 1})
            QVERIFY2(spacingProblem(doc->findBlockByNumber(n)).isEmpty(),
                     qPrintable(spacingProblem(doc->findBlockByNumber(n))));
        // Checked only where text was added behind a word: one undo must bring back that word
        // alone, even after the paste that went in by pieces.
        if (how == "paste") {
            // One undo step takes the paste back.
            QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
            QTRY_COMPARE(composer()->property("text").toString(), before);
        }
    }

    void typingAfterAPasteKeepsTheSpacing()
    {
        focusPrompt();
        QGuiApplication::clipboard()->setText(numberedLines(40));
        QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
        typeKeys(QStringLiteral("x"));
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeKeys(QStringLiteral("y"));
        // The x ends the fortieth line and the break starts a new one, which makes 41 blocks.
        QTRY_COMPARE(composer()->property("text").toString(), numberedLines(40) + "x\ny");
        QTextDocument *doc = promptDocument();
        QCOMPARE(doc->blockCount(), 41);
        // Blocks count from 0: 38 is a pasted line next to the edit, 39 is the one that got the x
        // and 40 is the new line with the y.
        for (int n : {0, 38, 39, 40})
            QVERIFY2(spacingProblem(doc->findBlockByNumber(n)).isEmpty(),
                     qPrintable(spacingProblem(doc->findBlockByNumber(n))));
        // Taller than the 20 lines the composer shows: it stops growing there.
        QTRY_COMPARE(find("promptEditor")->height(), composer()->property("maxHeight").toReal());
    }

    void oversizedPasteIsRefusedWithTheReason()
    {
        focusPrompt();
        typeInPrompt(QStringLiteral("draft"));
        // One character over the limit, the smallest paste that is refused. The message rounds to
        // one decimal, which is why it reads 2.0 MB against a limit of 2 MB.
        const QString huge = QString(PromptMetrics::maxPasteCharacters + 1, QLatin1Char('x'));
        QGuiApplication::clipboard()->setText(huge);
        QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
        QQuickItem *toast = find("detailToast");
        QTRY_VERIFY(toast->property("shown").toBool());
        QCOMPARE(
            toast->findChild<QQuickItem *>("toastText")->property("text").toString(),
            QStringLiteral(
                "This text is too long to paste into a prompt: 2.0 MB of text, at most 2 MB."));
        // The refusal comes before anything is inserted, so the editor, the composer and the
        // controller's draft all still hold the old text.
        QCOMPARE(promptArea()->property("text").toString(), QStringLiteral("draft"));
        QCOMPARE(composer()->property("text").toString(), QStringLiteral("draft"));
        QCOMPARE(composerController()->draft(), QStringLiteral("draft"));
    }

    // Another edit while a long paste goes in ends the paste where it is.
    void clearingThePromptEndsAPasteUnderWay()
    {
        focusPrompt();
        // The object that tells whether a paste is still going in belongs to the editor item.
        auto *metrics = find("promptEditor")->property("metrics").value<PromptMetrics *>();
        QGuiApplication::clipboard()->setText(numberedLines(8000));
        QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
        // Checked without waiting: the key event puts in the first piece and leaves the rest for
        // later turns of the event loop. If the paste were already complete here, the checks below
        // would not test an interruption.
        QVERIFY(metrics->isPasting());
        QVERIFY(!promptArea()->property("text").toString().isEmpty());
        // Return sends no half paste.
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QVERIFY(m_chat->prompts().isEmpty());
        // This is the other edit. Once the paste has ended, an empty editor and an empty draft
        // show that no later piece was added to the cleared text.
        composer()->setProperty("text", QString());
        QTRY_VERIFY(!metrics->isPasting());
        QCOMPARE(promptArea()->property("text").toString(), QString());
        QCOMPARE(composerController()->draft(), QString());
    }

    void removingTheMiddleThumbnailKeepsTheOrder()
    {
        composerController()->setImagesData(
            {pngOfColor(Qt::red), pngOfColor(Qt::green), pngOfColor(Qt::blue)});
        auto *row = find("thumbnails");
        QTRY_VERIFY(row->isVisible());
        // Thumbnails and their remove buttons carry their position in their names, counted from 0,
        // so 1 is the green one of the three.
        QQuickItem *second = find("thumbnail1");
        QVERIFY(second);
        // Hover events do not reach offscreen windows reliably: mark the hover directly.
        composer()->setProperty("imageHoveredIndex", 1);
        QTRY_VERIFY(find("removeImage1") && find("removeImage1")->isVisible());
        QQuickItem *button = find("removeImage1");
        // Wait for the row and the composer to be laid out before clicking.
        QTRY_VERIFY(find("thumbnail2")->x() > find("thumbnail1")->x());
        QTest::qWait(50);
        click(button);
        // Removing the wrong image or changing the order would both show here, because the three
        // colours give three different byte arrays.
        QCOMPARE(composerController()->imagesData(),
                 (QList<QByteArray>{pngOfColor(Qt::red), pngOfColor(Qt::blue)}));
    }

    // Without a key or a server of one's own, the composer gives way to a call to open the
    // settings; a key brings it back, and so does a local server, which needs none.
    void withoutKeyOrServerTheComposerCallsForSettings()
    {
        QTemporaryDir dir;
        MemorySecretStore secrets;
        // Starts with a fresh folder and an empty secret store, so loading finds neither a key nor
        // a server address.
        ConnectionSettings settings(m_chat->service.get(), &secrets, dir.filePath("tavix.conf"));
        m_appState->setConnectionSettings(&settings);
        // Declared after `settings`, so it runs before they are destroyed, also when a check fails
        // and returns early. The state is then never left with a pointer to settings that are
        // gone.
        auto restore = qScopeGuard([this] { m_appState->setConnectionSettings(nullptr); });
        settings.load();
        QTRY_VERIFY(settings.needsSetup());
        QTRY_COMPARE(composer(), nullptr);
        QVERIFY(find("setupNotice")->isVisible());

        QSignalSpy requested(m_appState.get(), &AppState::windowRequested);
        click(find("openSettings"));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toString(), QStringLiteral("Settings"));

        // The setters return the reason for a refusal, so an empty text means that the value was
        // taken.
        QCOMPARE(settings.setKey("sk-or-v1-window-test"), QString());
        QTRY_VERIFY(composer());
        QVERIFY(!find("setupNotice")->isVisible());
        // An empty key removes the stored one, and the composer goes again. This makes sure that
        // its return below is due to the server address alone.
        QCOMPARE(settings.setKey(QString()), QString());
        QTRY_COMPARE(composer(), nullptr);
        QCOMPARE(settings.setServerAddress(m_chat->server.url().toString() + "/v1"), QString());
        QTRY_VERIFY(composer());
    }

    // The window's keys run the commands the account menu lists.
    void keysRunTheirCommands()
    {
        chatList()->setSelectedChat(m_chats[3]);
        QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(chatList()->selectedChat(), nullptr);

        QTest::keyClick(m_window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(find("searchField")->hasActiveFocus());

        QSignalSpy requested(m_appState.get(), &AppState::windowRequested);
        QTest::keyClick(m_window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toString(), QStringLiteral("Settings"));

        // Escape stops the answer that streams, which keeps what arrived.
        m_chat->answer = ChatStack::streamed({QStringLiteral("so far")}, false);
        // Selected so that the prompt goes into this chat and not into a new one, which keeps the
        // answer easy to find.
        chatList()->setSelectedChat(m_chats[0]);
        sendWithoutWaiting(QStringLiteral("Go on"));
        // Escape is pressed only after this text has arrived, otherwise there would be no partial
        // answer to keep.
        QTRY_COMPARE(m_chats[0]->sortedMessages().last()->content(), QStringLiteral("so far"));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(answers()->isLoadingFor().isEmpty());
        // The ending marks the answer as stopped, which tells it apart from one that came to its
        // own end.
        QCOMPARE(m_chats[0]->sortedMessages().last()->ending(), Message::Ending::Stopped);

        auto *menu = findObject("accountMenu");
        QVERIFY(menu);
        QStringList entries;
        // Actions are no visual items, so they are looked up through the object tree. Quitting is
        // only compared by its text and key; the key itself is not pressed here.
        for (const char *name :
             {"newChatAction", "searchAction", "stopAction", "settingsAction", "quitAction"}) {
            QObject *action = findObject(name);
            QVERIFY2(action, name);
            entries.append(action->property("text").toString() + " " +
                           action->property("shortcut").toString());
        }
        QCOMPARE(entries,
                 QStringList({"New Chat Ctrl+N", "Search Chats Ctrl+F", "Stop Answer Escape",
                              "Settings… Ctrl+,", "Quit Tavix Ctrl+Q"}));
    }

    void newChatClearsTheSelectionAndCreatesNothing()
    {
        // A chat is selected first, since otherwise the click would have nothing to clear. The
        // count is taken from the store: a new chat is created only with its first prompt.
        chatList()->setSelectedChat(m_chats[3]);
        click(find("newChat"));
        QCOMPARE(chatList()->selectedChat(), nullptr);
        QCOMPARE(context()->fetch<AiChat>().size(), 10);
    }

    // A chat that sending creates comes first in the list, and the list scrolls to its top to
    // show it, once the new row is laid out; choosing a chat does not move the list.
    void aNewChatScrollsTheListToItsTop()
    {
        // Older than the ten from `init`, so these thirty sort behind them and make the list
        // longer than its view. The query notices the inserts by itself, so no refresh is called
        // here.
        const QDateTime base(QDate(2025, 2, 1), QTime(8, 0));
        for (int i = 0; i < 30; ++i)
            context()->insert(new AiChat(QStringLiteral("Older %1").arg(i), base.addSecs(60 * i)));
        auto *list = find("chatList");
        QTRY_COMPARE(list->property("count").toInt(), 40);
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        // A list view does not have to start its content at 0, so its top is read from `originY`.
        // It is read again at the end, because a new first row can move it.
        const qreal top = list->property("originY").toReal();
        QTRY_VERIFY(list->property("contentY").toReal() > top);
        const qreal scrolled = list->property("contentY").toReal();
        chatList()->setSelectedChat(m_chats[4]);
        // Clears the selection again, so that the prompt below creates a chat and does not go into
        // an existing one.
        chatList()->setSelectedChat(nullptr);
        QTest::qWait(50);
        QCOMPARE(list->property("contentY").toReal(), scrolled);

        QSignalSpy requested(chatList(), &ChatListController::scrollToTopRequested);
        sendWithoutWaiting(QStringLiteral("A new topic"));
        // The request comes once and within the key event, before the list has its 41st row.
        // Scrolling right then would miss that row, so the final position is waited for.
        QCOMPARE(requested.size(), 1);
        QTRY_COMPARE(list->property("count").toInt(), 41);
        QCOMPARE(chatList()->filteredChats()->get(0),
                 static_cast<QObject *>(chatList()->selectedChat()));
        QTRY_COMPARE(list->property("contentY").toReal(), list->property("originY").toReal());
    }

    void clickingARowSelectsItsChatAndItsAssistant()
    {
        auto *other = new Agent(QStringLiteral("Writer"), m_default->model(), QString());
        context()->insert(other);
        m_chats.last()->setAgent(other);
        // Juliett is the newest chat and thus the first row, and the only chat given the other
        // assistant.
        auto *list = find("chatList");
        QTRY_VERIFY(list->property("count").toInt() == 10);
        find("searchField")->forceActiveFocus();
        // A point 30 below the top edge of the list lies in its first row as long as the list has
        // not been scrolled.
        const QPointF firstRow = list->mapToScene(QPointF(list->width() / 2, 30));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, firstRow.toPoint());
        QCOMPARE(chatList()->selectedChat(), m_chats.last());
        QVERIFY(!find("searchField")->hasActiveFocus());
        QCOMPARE(composerController()->selectedAgent(), other);
        // A chat without an assistant keeps the one chosen before.
        chatList()->setSelectedChat(m_chats.first());
        QCOMPARE(composerController()->selectedAgent(), other);
    }

    void signedOutShowsTheLoginScreen()
    {
        auth()->signOut();
        // The sign-in button and the composer exist only in their own scenes, so finding one and
        // not the other tells which scene is loaded.
        QTRY_VERIFY(find("signInButton"));
        QVERIFY(!composer());
        // The embedded backend signs its user in at once: the chat comes back.
        click(find("signInButton"));
        QTRY_VERIFY(auth()->isAuthenticated());
        QTRY_VERIFY(composer());
        QVERIFY(!find("signInButton"));
    }

    // Which scene shows follows the account state: the spinner while it loads, then the
    // chat or the sign-in screen; the window's title names the assistant only in the chat.
    void sceneFollowsTheAccount_data()
    {
        QTest::addColumn<int>("account"); // -1 none, 0 signed out, 1 signed in
        QTest::addColumn<int>("scene");
        QTest::addColumn<QString>("title");
        QTest::newRow("signed in") << 1 << int(AppState::SignedIn) << "Tavix | Writer";
        QTest::newRow("signed out") << 0 << int(AppState::SignedOut) << "Tavix";
        QTest::newRow("no account state") << -1 << int(AppState::SignedOut) << "Tavix";
    }
    void sceneFollowsTheAccount()
    {
        QFETCH(int, account);
        QFETCH(int, scene);
        QFETCH(QString, title);
        auto *writer = new Agent(QStringLiteral("Writer"), m_default->model(), QString());
        context()->insert(writer);
        m_chats[0]->setAgent(writer);
        chatList()->setSelectedChat(m_chats[0]);
        // The starting point for each row: with the chat scene showing, the title names the
        // selected chat's assistant. A plain title further down is then a real change.
        QTRY_COMPARE(m_window->title(), QStringLiteral("Tavix | Writer"));

        std::unique_ptr<LocalAccount> other;
        if (account >= 0)
            other = std::make_unique<LocalAccount>(account == 1);
        m_appState->setAccountController(other ? other->auth.get() : nullptr);
        if (other) {
            // A new account state reads its user first: only the spinner shows meanwhile.
            QCOMPARE(m_appState->scene(), AppState::Loading);
            QVERIFY(find("spinner")->isVisible());
            QVERIFY(!find("promptArea"));
            QVERIFY(!find("signInButton"));
            QCOMPARE(m_window->title(), QStringLiteral("Tavix"));
        }
        QTRY_COMPARE(int(m_appState->scene()), scene);
        // The spinner stays in the tree and is only hidden, unlike the composer and the sign-in
        // button, which are present or absent.
        QVERIFY(!find("spinner")->isVisible());
        QTRY_COMPARE(composer() != nullptr, scene == AppState::SignedIn);
        QCOMPARE(find("signInButton") != nullptr, scene == AppState::SignedOut);
        QCOMPARE(m_window->title(), title);
        // `other` is destroyed when this function returns, so the state is first given back the
        // account that lives until `cleanup`.
        m_appState->setAccountController(auth());
    }

    // A drag shows whether it may drop when it enters the detail pane, by the controller's
    // own rule; a drop attaches the image or says why it did not.
    void dropsFollowTheControllersRule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("where");
        // `accepted` is the answer to the drag entering, `attached` the result of the drop. They
        // differ in one row: the oversized image is let in by its kind, and its size is refused
        // only at the drop, where the reason can be shown.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("attached");
        QTest::newRow("image data") << "png"
                                    << "conversation" << true << true;
        QTest::newRow("image data on the prompt") << "png"
                                                  << "prompt" << true << true;
        QTest::newRow("image file") << "png file"
                                    << "conversation" << true << true;
        QTest::newRow("image file on the prompt") << "png file"
                                                  << "prompt" << true << true;
        QTest::newRow("decoded picture") << "picture"
                                         << "conversation" << true << true;
        QTest::newRow("plain text") << "text"
                                    << "conversation" << false << false;
        QTest::newRow("plain text on the prompt") << "text"
                                                  << "prompt" << false << false;
        QTest::newRow("text under an image type") << "fake png"
                                                  << "conversation" << false << false;
        QTest::newRow("text file named like an image") << "fake png file"
                                                       << "conversation" << false << false;
        QTest::newRow("web image address") << "web"
                                           << "conversation" << true << true;
        QTest::newRow("web image address on the prompt") << "web"
                                                         << "prompt" << true << true;
        QTest::newRow("web address over plain http") << "http"
                                                     << "conversation" << false << false;
        QTest::newRow("image over the size limit") << "huge png"
                                                   << "conversation" << true << false;
    }
    void dropsFollowTheControllersRule()
    {
        QFETCH(QString, kind);
        QFETCH(QString, where);
        QFETCH(bool, accepted);
        QFETCH(bool, attached);
        QTemporaryDir dir;
        const QByteArray png = pngOfColor(Qt::darkCyan);
        // A browser drags an image by its address; a loopback server stands in for the web.
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        ScriptedServer web([png](const ScriptedServer::Request &) {
            return ScriptedServer::status(200, "OK", png, "image/png");
        });
        // The file is closed when `out` goes out of scope, so its bytes are written before the
        // drop reads them. The folder lives until the end of the test, which is long enough for
        // the drop.
        auto file = [&](const QByteArray &bytes, const char *name) {
            QFile out(dir.filePath(QLatin1String(name)));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            return QUrl::fromLocalFile(out.fileName());
        };
        QByteArray huge = png;
        // Zero bytes pad the picture to exactly one byte over the limit, while its beginning is
        // still that of a real PNG.
        huge.append(QByteArray(AImage::maxDataBytes + 1 - png.size(), '\0'));
        // The drag events keep only a pointer to this, so it has to live until the drop has been
        // handled.
        QMimeData mime;
        if (kind == "png")
            mime.setData("image/png", png);
        else if (kind == "png file")
            mime.setUrls({file(png, "photo.png")});
        else if (kind == "picture")
            mime.setImageData(QImage::fromData(png));
        else if (kind == "text")
            mime.setText("hello");
        else if (kind == "fake png")
            mime.setData("image/png", "hello");
        else if (kind == "fake png file")
            mime.setUrls({file("hello", "fake.png")});
        else if (kind == "web")
            mime.setUrls({web.url().resolved(QUrl("/cat.png"))});
        else if (kind == "http")
            mime.setUrls({QUrl("http://example.com/cat.png")});
        else if (kind == "huge png")
            mime.setData("image/png", huge);

        QQuickItem *pane = find(where == "prompt" ? "promptArea" : "detailPane");
        QVERIFY(pane && pane->isVisible());
        // On the prompt the point is in its middle. In the pane it is a third of the way down, so
        // that it falls on the conversation and not on the composer below.
        const qreal down = where == "prompt" ? 2 : 3;
        const QPoint at =
            pane->mapToScene(QPointF(pane->width() / 2, pane->height() / down)).toPoint();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(m_window.get(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(find("imageDropArea")->property("containsDrag").toBool(), accepted);
        if (!accepted) {
            // A refused drag is never dropped but leaves the window. The short wait gives a
            // wrongly started attachment time to show up.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(m_window.get(), &leave);
            QTest::qWait(20);
            QCOMPARE(composerController()->imageCount(), 0);
            return;
        }
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(m_window.get(), &drop);
        QCOMPARE(drop.isAccepted(), attached);
        QVERIFY(!find("imageDropArea")->property("containsDrag").toBool());
        if (attached) {
            // An image dropped by its address is fetched first, so it may arrive after the drop
            // has been accepted.
            QTRY_COMPARE(composerController()->imageCount(), 1);
            // Decoded before comparing, because a picture dropped as an image object has no PNG
            // bytes of its own to compare with. Size and colour hold for all kinds.
            const QImage image = QImage::fromData(composerController()->imageAt(0));
            QCOMPARE(image.size(), QSize(40, 30));
            QCOMPARE(image.pixelColor(5, 5), QColor(Qt::darkCyan));
            QTRY_VERIFY(find("thumbnail0") && find("thumbnail0")->isVisible());
        } else {
            QQuickItem *toast = find("detailToast");
            QTRY_VERIFY(toast->property("shown").toBool());
            QCOMPARE(toast->findChild<QQuickItem *>("toastText")->property("text").toString(),
                     QStringLiteral("This image is 20.0 MB; images can be at most 20 MB."));
            QCOMPARE(composerController()->imageCount(), 0);
        }
    }

    void picture()
    {
        // A picture for people to look at, not a comparison.
        chatList()->setSelectedChat(m_chats[8]);
        composerController()->setImagesData({pngOfColor(Qt::darkCyan)});
        // Brings up the update pill, so the picture shows it together with a selected chat and a
        // thumbnail.
        QVERIFY(m_account->announceVersion(QStringLiteral("2.0")));
        QTRY_VERIFY(auth()->hasVersion());
        QTest::qWait(100);
        const QString out = qEnvironmentVariable("TAVIX_PICTURE_DIR");
        // The file is written only when the variable names a folder. Without it the test still
        // brings the window into this state but saves nothing.
        if (!out.isEmpty())
            QVERIFY(m_window->grabWindow().save(out + QStringLiteral("/chatwindow.png")));
    }
};

// Supplies `main` with the application object that the window and the clipboard need. The include
// after it brings in the meta-object code for this class, which is needed because a class with
// Q_OBJECT is defined in a source file here.
QTEST_MAIN(ChatWindowTest)
#include "tst_chatwindow.moc"

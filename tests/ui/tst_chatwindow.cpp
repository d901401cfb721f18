// The chat window's real QML scene, offscreen, over a real store, driven by keys and clicks.
#include "StandIns.h"

#include "records/Agent.h"
#include "records/DefaultAgent.h"
#include "records/ModelContainer.h"
#include "ui/chat/AppState.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {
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

class ChatWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_store;
    std::unique_ptr<FakeAuth> m_auth;
    std::unique_ptr<FakeContent> m_content;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QList<AiChat *> m_chats;
    Agent *m_default = nullptr;

    ModelContext *context() const { return m_store->mainContext(); }

    // Through the visual tree: list and repeater rows have no QObject parent.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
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
        return qobject_cast<T *>(findItem(m_window->contentItem(), QLatin1String(name)));
    }
    QObject *findObject(const char *name)
    {
        return m_window->findChild<QObject *>(QLatin1String(name));
    }
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, center.toPoint());
    }
    void typeKeys(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }
    QQuickItem *promptArea() { return find("promptArea"); }
    QObject *composer() { return findObject("composer"); }
    void focusPrompt()
    {
        QQuickItem *area = promptArea();
        QVERIFY(area);
        area->forceActiveFocus();
        QTRY_VERIFY(area->hasActiveFocus());
    }
    void typeInPrompt(const QString &text)
    {
        promptArea()->setProperty("text", text);
        QTRY_COMPARE(composer()->property("text").toString(), text);
        QMetaObject::invokeMethod(promptArea(), "select", Q_ARG(int, text.size()),
                                  Q_ARG(int, text.size()));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QString error;
        m_store = ModelContainer::open(m_dir->path(), &error);
        QVERIFY2(m_store, qPrintable(error));
        m_default = ensureDefaultAgent(context());
        m_chats.clear();
        const QStringList titles = {"Alpha",   "Bravo", "Charlie", "Delta", "Echo",
                                    "Foxtrot", "Golf",  "Hotel",   "India", "Juliett"};
        const QDateTime base(QDate(2025, 3, 5), QTime(9, 7));
        for (int i = 0; i < titles.size(); ++i) {
            auto *chat = new AiChat(titles[i], base.addSecs(60 * i));
            context()->insert(chat);
            m_chats.append(chat);
        }
        m_auth = std::make_unique<FakeAuth>();
        m_content = std::make_unique<FakeContent>(context());
        m_content->filteredChats()->refresh();
        AppState::instance()->setModelContext(context());
        AppState::instance()->setAuthViewModel(m_auth.get());
        AppState::instance()->setContentView(m_content.get());

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        component.setData(R"qml(
            import QtQuick
            import Tavix
            Window {
                width: 1300; height: 800; visible: true
                MainView { anchors.fill: parent }
            })qml",
                          QUrl(QStringLiteral("qrc:/test/main.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(composer());
    }

    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
        AppState::instance()->setContentView(nullptr);
        AppState::instance()->setAuthViewModel(nullptr);
        AppState::instance()->setModelContext(nullptr);
        m_content.reset();
        m_auth.reset();
        m_store.reset();
    }

    void returnSendsTrimmedTextAndClearsTheEditor_data()
    {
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
        for (int i = 0; i < images; ++i)
            m_content->images.append(pngOfColor(Qt::red));
        emit m_content->imagesChanged();
        focusPrompt();
        typeInPrompt(typed);
        QCOMPARE(composer()->property("hasContent").toBool(), sends);
        // A mouse area's own `enabled`: whether it takes clicks.
        QCOMPARE(find("sendButton")->property("enabled").toBool(), sends);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        if (!sends) {
            QVERIFY(m_content->sent.isEmpty());
            QCOMPARE(composer()->property("text").toString(), typed);
            return;
        }
        QCOMPARE(m_content->sent.size(), 1);
        QCOMPARE(m_content->sent[0].text, sentText);
        QCOMPARE(m_content->sent[0].agent, static_cast<QObject *>(m_default));
        QCOMPARE(m_content->sent[0].webSearch, false);
        QCOMPARE(composer()->property("text").toString(), QString());
        QCOMPARE(promptArea()->property("text").toString(), QString());
        QCOMPARE(composer()->property("textHeight").toReal(), 17.0);
    }

    void shiftReturnBreaksTheLineWithoutSending()
    {
        focusPrompt();
        typeInPrompt(QStringLiteral("first"));
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeKeys(QStringLiteral("second"));
        QVERIFY(m_content->sent.isEmpty());
        QCOMPARE(composer()->property("text").toString(), QStringLiteral("first\nsecond"));
        // Two lines are taller than one.
        QTRY_VERIFY(composer()->property("textHeight").toReal() > 30);
    }

    void returnWhileAnsweringSendsNothing()
    {
        m_content->setProperty("isLoadingFor", QStringLiteral("ABC"));
        QTRY_VERIFY(find("stopButton"));
        focusPrompt();
        typeInPrompt(QStringLiteral("hello"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QVERIFY(m_content->sent.isEmpty());
        QCOMPARE(composer()->property("text").toString(), QStringLiteral("hello"));
        click(find("stopButton"));
        QCOMPARE(m_content->stops, 1);
    }

    void webSearchStaysOnForLaterPrompts()
    {
        click(find("webSearch"));
        for (const char *text : {"one", "two"}) {
            focusPrompt();
            typeInPrompt(QString::fromLatin1(text));
            QTest::keyClick(m_window.get(), Qt::Key_Return);
        }
        QCOMPARE(m_content->sent.size(), 2);
        QVERIFY(m_content->sent[0].webSearch && m_content->sent[1].webSearch);
    }

    void balanceDecidesComposerOrNotice_data()
    {
        QTest::addColumn<double>("balance");
        QTest::addColumn<bool>("chatSelected");
        QTest::addColumn<bool>("composerShown");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<QString>("pill");
        QTest::newRow("zero, chat open") << 0.0 << true << false << true << "$0.00";
        QTest::newRow("zero, no chat") << 0.0 << false << false << false << "$0.00";
        QTest::newRow("negative, chat open") << -5.0 << true << false << true << "$-0.05";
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
        m_content->setProperty("selectedChat",
                               QVariant::fromValue(chatSelected ? m_chats[0] : nullptr));
        m_auth->set("currentBalance", balance);
        QTRY_COMPARE(composer() != nullptr, composerShown);
        QCOMPARE(find("insufficientBalance")->isVisible(), noticeShown);
        auto *balancePill = find("balancePill");
        QCOMPARE(balancePill->findChild<QQuickItem *>("pillText")->property("text").toString(),
                 pill);
    }

    void updatePillFollowsAnnouncedVersion_data()
    {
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
        m_auth->setProperty("version", version);
        m_auth->set("hasVersion", hasVersion);
        QCOMPARE(find("updatePill")->isVisible(), shown);
    }

    void deleteAllChatsPassesExactlyTheVisiblePositions()
    {
        // Titles with an "a" (any case): Alpha, Bravo, Charlie, Delta, Hotel, India...
        // Search "ha" narrows it to Alpha and Charlie.
        auto *search = find("searchField");
        search->forceActiveFocus();
        typeKeys(QStringLiteral("HA"));
        QCOMPARE(m_content->searchChat(), QStringLiteral("HA"));
        QTRY_COMPARE(find<QQuickItem>("chatList")->property("count").toInt(), 2);
        QMetaObject::invokeMethod(findObject("deleteAllChats"), "triggered");
        QCOMPARE(m_content->deletions.size(), 1);
        QCOMPARE(m_content->deletions[0], (QVariantList{0, 1}));

        // An empty list still asks, with no positions.
        m_content->setSearchChat(QStringLiteral("zzz"));
        QTRY_COMPARE(find<QQuickItem>("chatList")->property("count").toInt(), 0);
        QMetaObject::invokeMethod(findObject("deleteAllChats"), "triggered");
        QCOMPARE(m_content->deletions.size(), 2);
        QVERIFY(m_content->deletions[1].isEmpty());
    }

    void renameCommitSavesAndCancelRestores()
    {
        AiChat *chat = m_chats.last(); // newest: first row
        m_content->setProperty("editingChat", QVariant::fromValue(chat));
        auto *field = find("renameField");
        QTRY_VERIFY(field && field->isVisible());
        QTRY_VERIFY(field->hasActiveFocus());
        typeKeys(QStringLiteral(" draft"));
        QCOMPARE(chat->title(), QStringLiteral("Juliett draft"));
        click(find("renameCancel"));
        QCOMPARE(chat->title(), QStringLiteral("Juliett"));
        QCOMPARE(m_content->editingChat, nullptr);
        QCOMPARE(m_content->saves, 0);

        m_content->setProperty("editingChat", QVariant::fromValue(chat));
        QTRY_VERIFY(find("renameField")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_Backspace);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // An empty title is committed as it is.
        QCOMPARE(chat->title(), QString());
        QCOMPARE(m_content->saves, 1);
        QCOMPARE(m_content->editingChat, nullptr);
    }

    void pickerStartsWithTheDefaultAssistant()
    {
        auto *newer = new Agent(QStringLiteral("r"), m_default->model(), QString());
        context()->insert(newer);
        QCOMPARE(m_content->selectedAgent, static_cast<QObject *>(m_default));
        QCOMPARE(find("pillLabel")->property("text").toString(), QStringLiteral("TX AI"));
        QCOMPARE(find("pillInitials")->property("text").toString(), QStringLiteral("TX"));
    }

    void removingTheMiddleThumbnailKeepsTheOrder()
    {
        m_content->images = {pngOfColor(Qt::red), pngOfColor(Qt::green), pngOfColor(Qt::blue)};
        emit m_content->imagesChanged();
        auto *row = find("thumbnails");
        QTRY_VERIFY(row->isVisible());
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
        QCOMPARE(m_content->images.size(), 2);
        QCOMPARE(m_content->images[0], pngOfColor(Qt::red));
        QCOMPARE(m_content->images[1], pngOfColor(Qt::blue));
    }

    void newChatClearsTheSelectionAndCreatesNothing()
    {
        m_content->setProperty("selectedChat", QVariant::fromValue(m_chats[3]));
        click(find("newChat"));
        QCOMPARE(m_content->selectedChat, nullptr);
        QCOMPARE(context()->fetch<AiChat>().size(), 10);
    }

    void clickingARowSelectsItsChatAndItsAssistant()
    {
        auto *other = new Agent(QStringLiteral("Writer"), m_default->model(), QString());
        context()->insert(other);
        m_chats.last()->setAgent(other);
        auto *list = find("chatList");
        QTRY_VERIFY(list->property("count").toInt() == 10);
        find("searchField")->forceActiveFocus();
        const QPointF firstRow = list->mapToScene(QPointF(list->width() / 2, 30));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, firstRow.toPoint());
        QCOMPARE(m_content->selectedChat, m_chats.last());
        QVERIFY(!find("searchField")->hasActiveFocus());
        QCOMPARE(m_content->selectedAgent, static_cast<QObject *>(other));
        // A chat without an assistant keeps the one chosen before.
        m_content->setProperty("selectedChat", QVariant::fromValue(m_chats.first()));
        QCOMPARE(m_content->selectedAgent, static_cast<QObject *>(other));
    }

    void signedOutShowsTheLoginScreen()
    {
        m_auth->set("isAuthenticated", false);
        QTRY_VERIFY(find("signInButton"));
        click(find("signInButton"));
        QCOMPARE(m_auth->signIns, 1);
        m_auth->set("isLoading", true);
        QTRY_VERIFY(find("spinner")->isVisible());
    }

    void picture()
    {
        // A picture for people to look at, not a comparison.
        m_content->setProperty("selectedChat", QVariant::fromValue(m_chats[8]));
        m_content->images = {pngOfColor(Qt::darkCyan)};
        emit m_content->imagesChanged();
        m_auth->setProperty("version", QStringLiteral("2.0"));
        m_auth->set("hasVersion", true);
        QTest::qWait(100);
        const QString out = qEnvironmentVariable("TAVIX_PICTURE_DIR");
        if (!out.isEmpty())
            QVERIFY(m_window->grabWindow().save(out + QStringLiteral("/chatwindow.png")));
    }
};

QTEST_MAIN(ChatWindowTest)
#include "tst_chatwindow.moc"

// The message views in a real offscreen QML scene over the real chat window's controllers
// (answering through a loopback server): rows, copy marks, answer errors, markdown images from a
// loopback server, the conversation pane's scrolling, and screenshots.
#include "support/ChatStack.h"

#include "ImageBytesItem.h"
#include "ImageViewerState.h"
#include "MarkdownDocument.h"
#include "RichTextFeed.h"
#include "chat/RemoteImageLoader.h"
#include "chat/RemoteImagePolicy.h"
#include "core/Clock.h"
#include "records/AImage.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "ui/state/ChatViewState.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {

// The first rich text feed in the items under `root`.
RichTextFeed *feedIn(QQuickItem *root)
{
    if (auto *feed = root->findChild<RichTextFeed *>(QString(), Qt::FindDirectChildrenOnly))
        return feed;
    for (QQuickItem *child : root->childItems())
        if (RichTextFeed *feed = feedIn(child))
            return feed;
    return nullptr;
}

// The document a feed's edit shows.
QTextDocument *shownDocument(RichTextFeed *feed)
{
    return feed->target()->property("textDocument").value<QQuickTextDocument *>()->textDocument();
}

QQuickItem *findItem(QQuickItem *root, const QString &name, int nth = 0)
{
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        if (item->objectName() == name && nth-- == 0)
            return item;
        queue.append(item->childItems());
    }
    return nullptr;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

QByteArray pngBytes(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The browser, as far as the app can tell: the addresses it was handed, in order.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// A visible item under `root` showing `text`.
QQuickItem *showing(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        if (item->isVisible() && item->property("text").toString() == text)
            return item;
        queue.append(item->childItems());
    }
    return nullptr;
}

// The scene point over the middle of `text` in the first rich text view that shows it.
QPoint pointOver(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        queue.append(item->childItems());
        auto *feed = item->findChild<RichTextFeed *>(QString(), Qt::FindDirectChildrenOnly);
        if (!feed)
            continue;
        const QTextCursor found = shownDocument(feed)->find(text);
        if (found.isNull())
            continue;
        QRectF at;
        QMetaObject::invokeMethod(feed->target(), "positionToRectangle", Q_RETURN_ARG(QRectF, at),
                                  Q_ARG(int, int(found.selectionStart() + text.size() / 2)));
        return feed->target()->mapToScene(at.center()).toPoint();
    }
    return {};
}

const char *longAnswer = R"md(## Sorting in Swift

Swift's `sorted(by:)` returns a **new** array; `sort()` works *in place*. See the
[documentation](https://developer.apple.com/documentation/swift/array) for details.

```swift
struct Item: Identifiable {
    let id = UUID()
    var name: String
    /* nested /* comment */ still comment */
    func label() -> String { "Item \(name) at \(id)" }
}
let items = [Item(name: "b"), Item(name: "a")].sorted { $0.name < $1.name }
print(items.map(\.name), 0x1F, 3.14)
```

| Method | Mutates | Complexity |
|:--|:--:|--:|
| `sort()` | yes | O(n log n) |
| `sorted()` | no | O(n log n) |

1. Pick the method
2. ~~Write a loop~~ Use the library
- [x] tested

> Raw HTML such as <b>this</b> is shown as text.

![chart](%1/chart.png)

---

```
plain text block with a very long line that has to scroll sideways instead of wrapping inside the card
```
)md";

} // namespace

class TestMessageViews : public QObject {
    Q_OBJECT
private:
    QQmlEngine *engine = nullptr;
    QHttpServer server;
    QString base;
    QByteArray chartPng;
    int countedRequests = 0; // requests for /counted.png, whatever their query
    std::unique_ptr<ChatStack> m_chat;

    std::unique_ptr<ChatViewState> m_viewState;

    AnswerController *answers() const { return m_chat->answers.get(); }
    ChatListController *chatList() const { return m_chat->chatList.get(); }
    ComposerController *composer() const { return m_chat->composer.get(); }
    // Sends a prompt through the controller; returns the answer it started.
    Message *send(const QString &prompt)
    {
        composer()->send(prompt, nullptr, false);
        AiChat *chat = chatList()->selectedChat();
        if (!chat)
            return nullptr;
        for (Message *message : chat->sortedMessages())
            if (message->role() == Message::Role::Assistant)
                return message;
        return nullptr;
    }

    // The chat window's state as a scene's root takes it (chats, answerState, marks and
    // imageLoader), besides `properties`.
    QVariantMap withChatState(QVariantMap properties) const
    {
        properties.insert(QStringLiteral("chats"), QVariant::fromValue(chatList()));
        properties.insert(QStringLiteral("answerState"), QVariant::fromValue(answers()));
        properties.insert(QStringLiteral("marks"), QVariant::fromValue(m_viewState.get()));
        properties.insert(QStringLiteral("imageLoader"), QVariant::fromValue(&m_chat->imageLoader));
        return properties;
    }

    QQuickWindow *scene(const QByteArray &qml, const QVariantMap &properties)
    {
        QQmlComponent component(engine);
        component.setData("import QtQuick\nimport Tavix\n" + qml,
                          QUrl(QStringLiteral("qrc:/scene.qml")));
        if (!component.isReady()) {
            qWarning() << component.errors();
            return nullptr;
        }
        QObject *object = component.createWithInitialProperties(properties);
        if (!object)
            qWarning() << component.errors();
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (window) {
            window->show();
            if (!QTest::qWaitForWindowExposed(window))
                qWarning("scene window not exposed");
        }
        return window;
    }

    // A window of `height` holding one message's row, as the conversation shows it.
    std::unique_ptr<QQuickWindow> rowScene(Message *message, int height = 600)
    {
        QByteArray qml = R"(
            Window {
                width: 800; height: HEIGHT
                required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                required property Message answer
                MessageRowView { objectName: "row"; width: parent.width; message: answer; answers: answerState; viewState: marks }
            })";
        qml.replace("HEIGHT", QByteArray::number(height));
        return std::unique_ptr<QQuickWindow>(
            scene(qml, withChatState({{"answer", QVariant::fromValue(message)}})));
    }

private slots:
    void initTestCase()
    {
        engine = new QQmlEngine(this);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The loopback server stands in for the web; fetched images are cached in the test
        // folder.
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        QStandardPaths::setTestModeEnabled(true);
        chartPng = pngBytes(480, 240, QColor(40, 120, 200));
        server.route(QStringLiteral("/chart.png"),
                     [this] { return QHttpServerResponse("image/png", chartPng); });
        server.route(QStringLiteral("/counted.png"), [this] {
            ++countedRequests;
            return QHttpServerResponse("image/png", chartPng);
        });
        server.route(QStringLiteral("/huge.png"), [] {
            return QHttpServerResponse("image/png", QByteArray(21 * 1024 * 1024, 'x'));
        });
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    void init()
    {
        m_chat = std::make_unique<ChatStack>();
        QVERIFY(m_chat->isValid());
        m_viewState = std::make_unique<ChatViewState>();
    }
    void cleanup()
    {
        m_viewState.reset();
        m_chat.reset();
    }

    void rowsBySideAndLoading()
    {
        // The answer has not begun: the server holds its stream open without a word.
        m_chat->answer = ChatStack::streamed({}, false);
        Message *answer = send(QStringLiteral("Hello"));
        QVERIFY(answer);
        QCOMPARE(answers()->isLoadingFor(), answer->idText());
        Message *prompt = m_chat->prompts().value(0);
        auto *tool = new Message(Message::Role::Tool, QStringLiteral("tool output"),
                                 chatList()->selectedChat());
        std::unique_ptr<QQuickWindow> window(
            scene(R"(
            Window {
                width: 800; height: 600
                required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                required property Message prompt
                required property Message answer
                required property Message tool
                Column {
                    width: parent.width
                    MessageRowView { objectName: "promptRow"; width: parent.width; message: prompt; answers: answerState; viewState: marks }
                    MessageRowView { objectName: "answerRow"; width: parent.width; message: answer; answers: answerState; viewState: marks }
                    MessageRowView { objectName: "toolRow"; width: parent.width; message: tool; answers: answerState; viewState: marks }
                }
            })",
                  withChatState({{"prompt", QVariant::fromValue(prompt)},
                                 {"answer", QVariant::fromValue(answer)},
                                 {"tool", QVariant::fromValue(tool)}})));
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        QQuickItem *answerRow = findItem(root, "answerRow");
        QVERIFY(findItem(answerRow, "loadingDots")->isVisible());
        QVERIFY(!findItem(answerRow, "content")); // made with the first text

        answer->setContent(QStringLiteral("First words"));
        QVERIFY(!findItem(answerRow, "loadingDots")->isVisible());
        QQuickItem *content = findItem(answerRow, "content");
        QVERIFY(content && content->isVisible());
        // The loading answer's markdown streams; when loading ends it is rendered whole.
        auto *document =
            qobject_cast<MarkdownDocument *>(content->property("document").value<QObject *>());
        QVERIFY(document);
        QVERIFY(document->streaming());
        answers()->setIsLoadingFor(QString());
        QVERIFY(!document->streaming());
        answers()->setIsLoadingFor(answer->idText());

        // Prompts and every non-assistant role sit on the right, answers on the left.
        for (const char *name : {"promptRow", "toolRow"}) {
            QQuickItem *content = findItem(findItem(root, name), "content");
            const QRectF r = content->mapRectToScene(content->boundingRect());
            QVERIFY2(qAbs(r.right() - (800 - 40)) < 1.5, name);
            if (QByteArray(name) == "promptRow") // only user prompts hug their text
                QVERIFY2(r.left() > 400, name);
        }
        QQuickItem *answerContent = findItem(answerRow, "content");
        QVERIFY(answerContent->mapToScene({0, 0}).x() < 100);

        // With no hover the bar keeps its place but takes no clicks.
        QQuickItem *actions = findItem(answerRow, "actions");
        QCOMPARE(actions->opacity(), 0.0);
        QVERIFY(!actions->isEnabled());
    }

    // While an answer arrives its code and bold show formatted from their first letter, not as
    // backticks or stars, and its paragraph grows in place: the text is set whole when it
    // first shows and when the answer ends, and only appended to between.
    void arrivingCodeAndBoldGrowInPlace()
    {
        ManualClock clock;
        m_chat->answer = ChatStack::streamed({}, false);
        Message *answer = send(QStringLiteral("How do I read lines?"));
        QVERIFY(answer);
        std::unique_ptr<QQuickWindow> window = rowScene(answer);
        QVERIFY(window);
        const QString text = QStringLiteral(
            "Use `std::getline` to read **each line of the file**, then `trim` the `\\r` off.");
        RichTextFeed *feed = nullptr;
        std::unique_ptr<QSignalSpy> layouts;
        for (qsizetype n = 4; n < text.size() + 4; n += 4) {
            answer->setContent(text.left(n));
            clock.advance(100);
            if (!feed)
                feed = feedIn(findItem(window->contentItem(), "row"));
            QVERIFY(feed);
            QTextDocument *document = shownDocument(feed);
            // Each change lays the text out at its width once: nobody asks the width it would
            // take on one line, which costs two more layouts of all of it.
            if (!layouts)
                layouts = std::make_unique<QSignalSpy>(
                    document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);
            const QString shown = document->toPlainText();
            // A mark with nothing after it yet may show for a moment, at the very end.
            const QString before = shown.left(shown.size() - 2);
            QVERIFY2(!before.contains(u'`') && !before.contains(u'*'), qPrintable(shown));
        }
        QCOMPARE(feed->setCount(), 1);
        QVERIFY(feed->appendCount() > 10);
        QVERIFY2(layouts->size() <= feed->appendCount(),
                 qPrintable(QString::number(layouts->size())));
        answers()->setIsLoadingFor(QString());
        QCOMPARE(feed->setCount(), 2);
    }

    // Highlighted code of more than one line keeps the lines it has shown and takes only its
    // last ones anew: its colours change only where it grew.
    void arrivingCodeGrowsInPlace()
    {
        ManualClock clock;
        m_chat->answer = ChatStack::streamed({}, false);
        Message *answer = send(QStringLiteral("Show me the loop"));
        QVERIFY(answer);
        std::unique_ptr<QQuickWindow> window = rowScene(answer);
        QVERIFY(window);
        const QString code = QStringLiteral("#include <fstream>\nint main()\n{\n    std::string "
                                            "line;\n    while (std::getline(in, line))\n    "
                                            "    ++count;\n}");
        const QString text = QStringLiteral("```cpp\n") + code + QStringLiteral("\n```\n");
        RichTextFeed *feed = nullptr;
        int setWhileOneLine = -1; // a single line has no line to keep
        for (qsizetype n = 12; n < text.size() + 5; n += 5) {
            answer->setContent(text.left(n));
            clock.advance(100);
            if (!feed)
                feed = feedIn(findItem(window->contentItem(), "row"));
            QVERIFY(feed);
            if (setWhileOneLine < 0 && text.left(n).count(u'\n') >= 3)
                setWhileOneLine = feed->setCount();
        }
        QCOMPARE(feed->setCount(), setWhileOneLine);
        QVERIFY(feed->appendCount() > 10);
        answers()->setIsLoadingFor(QString());
        QCOMPARE(shownDocument(feed)->toPlainText(), code);
    }

    void copyMarksClearAfterTheirTime()
    {
        ManualClock clock;
        AiChat chat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        const QString markdown = QStringLiteral("Look:\n\n```swift\nlet x = 1\n```\n");
        auto *answer = new Message(Message::Role::Assistant, markdown, &chat);
        m_viewState->setHoveredMessageID(answer->idText());
        std::unique_ptr<QQuickWindow> window = rowScene(answer);
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        QTRY_COMPARE(findItem(root, "actions")->opacity(), 1.0);

        click(window.get(), findItem(root, "copyButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), markdown); // fences included
        QCOMPARE(m_viewState->textCopiedId(), answer->idText());
        QCOMPARE(findItem(root, "copyText")->property("text").toString(), QStringLiteral("Copied"));
        clock.advance(1999);
        QCOMPARE(m_viewState->textCopiedId(), answer->idText());
        clock.advance(1);
        QVERIFY(m_viewState->textCopiedId().isEmpty());
        QCOMPARE(findItem(root, "copyText")->property("text").toString(), QStringLiteral("Copy"));

        QQuickItem *copyControl = findItem(root, "copyControl");
        click(window.get(), copyControl);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("let x = 1"));
        QVERIFY(copyControl->property("copied").toBool());
        clock.advance(2999);
        QVERIFY(copyControl->property("copied").toBool());
        clock.advance(1);
        QVERIFY(!copyControl->property("copied").toBool());
    }

    void failedAnswerShowsItsError()
    {
        // The server writes a first piece and then goes away.
        m_chat->answer = ChatStack::streamed({QStringLiteral("Partial")}, false);
        Message *answer = send(QStringLiteral("Hi"));
        QVERIFY(answer);
        QTRY_COMPARE(answer->content(), QStringLiteral("Partial"));
        std::unique_ptr<QQuickWindow> window = rowScene(answer, 400);
        QQuickItem *error = findItem(window->contentItem(), "answerError");
        QVERIFY(!error->isVisible());
        m_chat->server.dropConnections();
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(answers()->lastErrorMessageId(), answer->idText());
        QVERIFY(findItem(error, "answerErrorText")
                    ->property("text")
                    .toString()
                    .contains(QStringLiteral("cut off")));
        QVERIFY(findItem(error, "answerErrorSign")->isVisible());
        QCOMPARE(answer->content(), QStringLiteral("Partial"));
    }

    // A stop is no fault: "Stopped" in the secondary style, without the warning sign, the
    // same now and once the answer is saved.
    void stoppedAnswerSaysSoWithoutAWarning()
    {
        m_chat->answer = ChatStack::streamed({QStringLiteral("Partial")}, false);
        Message *answer = send(QStringLiteral("Hi"));
        QVERIFY(answer);
        QTRY_COMPARE(answer->content(), QStringLiteral("Partial"));
        std::unique_ptr<QQuickWindow> window = rowScene(answer, 400);
        QQuickItem *error = findItem(window->contentItem(), "answerError");
        answers()->stop();
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(findItem(error, "answerErrorText")->property("text").toString(),
                 QStringLiteral("Stopped"));
        QVERIFY(!findItem(error, "answerErrorSign")->isVisible());
    }

    void markdownImagesLoadWithinLimits()
    {
        // The loopback server's images load without a click; which are fetched at all, and
        // within which limits, is what is looked at here.
        QCOMPARE(m_chat->imagePolicy.trust(QStringLiteral("127.0.0.1")), QString());
        AiChat chat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        auto *answer = new Message(
            Message::Role::Assistant,
            QStringLiteral(
                "![chart](%1/chart.png)\n\n![huge](%1/huge.png)\n\n![local](file:///etc/hosts)"
                "\n\n![router page](https://192.168.1.1/status.png)")
                .arg(base),
            &chat);
        std::unique_ptr<QQuickWindow> window = rowScene(answer, 900);
        QList<QObject *> images;
        QList<QQuickItem *> queue{window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem *item = queue.takeFirst();
            if (QByteArray(item->metaObject()->className()).startsWith("ImageBytesItem"))
                images << item;
            queue.append(item->childItems());
        }
        QCOMPARE(images.size(), 4);
        enum { Null, Loading, Ready, Error };
        QTRY_COMPARE(images[0]->property("status").toInt(), int(Ready));
        QCOMPARE(images[0]->property("sourceSize").toSize(), QSize(480, 240));
        QTRY_COMPARE_WITH_TIMEOUT(images[1]->property("status").toInt(), int(Error), 15000);
        QVERIFY(
            images[1]->property("errorString").toString().contains(QStringLiteral("too large")));
        QCOMPARE(images[2]->property("status").toInt(), int(Null)); // never fetched
        // A local address is never fetched; the placeholder names the image by its alt text.
        QTRY_COMPARE(images[3]->property("status").toInt(), int(Error));
        QVERIFY(images[3]->property("errorString").toString().contains(QStringLiteral("local")));
        QList<QQuickItem *> texts{window->contentItem()};
        QString shown;
        while (!texts.isEmpty()) {
            QQuickItem *item = texts.takeFirst();
            if (item->isVisible() && item->property("text").toString().contains("router page"))
                shown = item->property("text").toString();
            texts.append(item->childItems());
        }
        QVERIFY2(shown.contains(QStringLiteral("router page")), qPrintable(shown));
    }

    // An image an answer names by a web address is not asked for until the user clicks its
    // placeholder, which names the host; "Always" trusts the host for later answers, kept in the
    // settings file. Attached images show at once.
    void webImagesWaitForAClick()
    {
        AiChat chat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        const auto answerWith = [&](int n) {
            return new Message(Message::Role::Assistant,
                               QStringLiteral("![a chart](%1/counted.png?n=%2)").arg(base).arg(n),
                               &chat);
        };
        const auto pictureIn = [](QQuickWindow *window) -> QObject * {
            QList<QQuickItem *> queue{window->contentItem()};
            while (!queue.isEmpty()) {
                QQuickItem *item = queue.takeFirst();
                if (qobject_cast<ImageBytesItem *>(item))
                    return item;
                queue.append(item->childItems());
            }
            return nullptr;
        };
        const auto status = [](QObject *picture) {
            return ImageBytesItem::Status(picture->property("status").toInt());
        };
        const int before = countedRequests;

        // Shown: a placeholder naming the host and the image's description; nothing asked.
        std::unique_ptr<QQuickWindow> first = rowScene(answerWith(1));
        QVERIFY(first);
        QObject *picture = pictureIn(first.get());
        QVERIFY(picture);
        QTRY_COMPARE(status(picture), ImageBytesItem::Status::WaitingForClick);
        QQuickItem *placeholder = findItem(first->contentItem(), "imagePlaceholder");
        QVERIFY(placeholder && placeholder->isVisible());
        QQuickItem *load = findItem(first->contentItem(), "loadImage");
        QVERIFY(load && load->isVisible());
        QCOMPARE(findItem(load, "buttonText")->property("text").toString(),
                 QStringLiteral("Load image from 127.0.0.1"));
        bool altShown = false;
        for (QQuickItem *item : placeholder->findChildren<QQuickItem *>())
            altShown |= item->isVisible() && item->property("text").toString() == u"a chart";
        QVERIFY(altShown);
        QTest::qWait(300); // time enough for a fetch to reach the server, were one started
        QCOMPARE(countedRequests - before, 0);

        // One click: this image, once.
        click(first.get(), load);
        QTRY_COMPARE(status(picture), ImageBytesItem::Status::Ready);
        QCOMPARE(countedRequests - before, 1);
        QVERIFY(!placeholder->isVisible());
        QVERIFY(m_chat->imagePolicy.trustedHosts().isEmpty());

        // The next answer asks again; "Always" loads it and trusts the host.
        std::unique_ptr<QQuickWindow> second = rowScene(answerWith(2));
        QObject *secondPicture = pictureIn(second.get());
        QTRY_COMPARE(status(secondPicture), ImageBytesItem::Status::WaitingForClick);
        QCOMPARE(countedRequests - before, 1);
        click(second.get(), findItem(second->contentItem(), "alwaysLoadImages"));
        QTRY_COMPARE(status(secondPicture), ImageBytesItem::Status::Ready);
        QCOMPARE(countedRequests - before, 2);
        QCOMPARE(m_chat->imagePolicy.trustedHosts(), QStringList{QStringLiteral("127.0.0.1")});

        // Trusted, the host's images load unasked, also as the settings file has it after a
        // restart.
        std::unique_ptr<QQuickWindow> third = rowScene(answerWith(3));
        QTRY_COMPARE(status(pictureIn(third.get())), ImageBytesItem::Status::Ready);
        QCOMPARE(countedRequests - before, 3);
        RemoteImagePolicy reloaded(m_chat->dir.filePath(QStringLiteral("tavix.conf")));
        reloaded.load();
        QCOMPARE(reloaded.trustedHosts(), QStringList{QStringLiteral("127.0.0.1")});
        m_chat->imageLoader.setPolicy(&reloaded);
        std::unique_ptr<QQuickWindow> fourth = rowScene(answerWith(4));
        QTRY_COMPARE(status(pictureIn(fourth.get())), ImageBytesItem::Status::Ready);
        QCOMPARE(countedRequests - before, 4);

        // Forgotten in the settings, the host's images wait again.
        QCOMPARE(reloaded.forget(QStringLiteral("127.0.0.1")), QString());
        std::unique_ptr<QQuickWindow> fifth = rowScene(answerWith(5));
        QTRY_COMPARE(status(pictureIn(fifth.get())), ImageBytesItem::Status::WaitingForClick);
        m_chat->imageLoader.setPolicy(&m_chat->imagePolicy);

        // An attached image is the store's: shown with no click.
        auto *prompt = new Message(Message::Role::User, QStringLiteral("Look"), &chat);
        new AImage(pngBytes(120, 60, QColor(20, 160, 90)), prompt);
        std::unique_ptr<QQuickWindow> attached = rowScene(prompt);
        QTRY_COMPARE(status(pictureIn(attached.get())), ImageBytesItem::Status::Ready);
        QCOMPARE(countedRequests - before, 4);
    }

    // The settings window's "Images from the web" lists the trusted hosts; Remove forgets one,
    // in the settings file too.
    void trustedHostsAreListedAndRemoved()
    {
        RemoteImagePolicy &policy = m_chat->imagePolicy;
        QCOMPARE(policy.trust(QStringLiteral("img.example.com")), QString());
        QCOMPARE(policy.trust(QStringLiteral("Charts.Example.org")), QString());
        std::unique_ptr<QQuickWindow> window(
            scene(R"(
            Window {
                width: 600; height: 400
                required property RemoteImagePolicy imagePolicy
                ImageHostsSection { width: parent.width; policy: imagePolicy }
            })",
                  {{"imagePolicy", QVariant::fromValue(&policy)}}));
        QVERIFY(window);
        QCOMPARE(findItem(window->contentItem(), "trustedHost", 0)->property("text").toString(),
                 QStringLiteral("charts.example.org"));
        QCOMPARE(findItem(window->contentItem(), "trustedHost", 1)->property("text").toString(),
                 QStringLiteral("img.example.com"));
        click(window.get(), findItem(window->contentItem(), "forgetHost", 1));
        QTRY_COMPARE(policy.trustedHosts(), QStringList{QStringLiteral("charts.example.org")});
        QTRY_VERIFY(!findItem(window->contentItem(), "trustedHost", 1));
        RemoteImagePolicy reloaded(m_chat->dir.filePath(QStringLiteral("tavix.conf")));
        reloaded.load();
        QCOMPARE(reloaded.trustedHosts(), QStringList{QStringLiteral("charts.example.org")});
    }

    // Attached images in a row are decoded to the height they are shown at, off the GUI
    // thread, and once: the row drawn again takes them from the cache.
    void rowImagesDecodeAtTheirShownSizeOnce()
    {
        ImageBytesItem::clearCache();
        AiChat chat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        auto *prompt = new Message(Message::Role::User, QStringLiteral("Look"), &chat);
        new AImage(pngBytes(1200, 600, QColor(200, 90, 60)), prompt);
        const int before = ImageBytesItem::decodeCount();
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<QQuickWindow> window(
                scene(R"(
                Window {
                    width: 900; height: 600
                    required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                    required property Message prompt
                    MessageRowView { width: parent.width; message: prompt; answers: answerState; viewState: marks }
                })",
                      withChatState({{"prompt", QVariant::fromValue(prompt)}})));
            QVERIFY(window);
            QQuickItem *picture = nullptr;
            QList<QQuickItem *> queue{window->contentItem()};
            while (!queue.isEmpty() && !picture) {
                QQuickItem *item = queue.takeFirst();
                if (qobject_cast<ImageBytesItem *>(item))
                    picture = item;
                queue.append(item->childItems());
            }
            QVERIFY(picture);
            QTRY_COMPARE(picture->property("status").toInt(), int(ImageBytesItem::Status::Ready));
            QCOMPARE(picture->property("sourceSize").toSize(), QSize(1200, 600));
            const qreal ratio = window->effectiveDevicePixelRatio();
            QCOMPARE(picture->property("image").value<QImage>().size(),
                     (QSizeF(600, 300) * ratio).toSize());
            QCOMPARE(picture->width(), 600.0);
            QCOMPARE(ImageBytesItem::decodeCount() - before, 1);
        }
    }

    void paneFollowsUnlessDetached()
    {
        ManualClock clock;
        auto *chat = new AiChat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        QDateTime t = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 12; ++i) {
            auto *m = new Message(i % 2 ? Message::Role::Assistant : Message::Role::User,
                                  QStringLiteral("Message %1\n\n").arg(i).repeated(4), chat);
            m->setCreatedAt(t.addSecs(i));
        }
        m_chat->context()->insert(chat);
        std::unique_ptr<QQuickWindow> window(scene(R"(
            Window {
                width: 700; height: 500
                required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                ConversationView { objectName: "pane"; anchors.fill: parent; chatList: chats; answers: answerState; viewState: marks }
            })",
                                                   withChatState({})));
        QVERIFY(window);
        QQuickItem *pane = findItem(window->contentItem(), "pane");
        auto *list = qobject_cast<QQuickItem *>(findItem(pane, "conversationList"));
        auto *scroll = pane->property("scrollState").value<QObject *>();
        QQuickItem *button = findItem(pane, "scrollToBottomButton");
        QVERIFY(!button->isVisible()); // no chat, no button

        chatList()->setSelectedChat(chat);
        QCOMPARE(pane->property("messageCount").toInt(), 12);
        clock.advance(0);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QVERIFY(button->isVisible());
        QVERIFY(!scroll->property("showScrollToBottom").toBool());

        // Following: a streamed chunk keeps the view at the bottom.
        Message *newest = chat->sortedMessages().last();
        newest->appendContent(QStringLiteral("\n\nmore text ").repeated(10));
        clock.advance(0);
        QTRY_VERIFY(list->property("atYEnd").toBool());

        // The user scrolls up by hand: detached, the button stays, streaming leaves the view.
        const QPoint centre(350, 250);
        QWheelEvent wheel(centre, window->mapToGlobal(centre), {}, QPoint(0, 600), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &wheel);
        QTRY_VERIFY(scroll->property("userHasScrolled").toBool());
        QVERIFY(scroll->property("showScrollToBottom").toBool());
        QTRY_VERIFY(!list->property("moving").toBool());
        const double y = list->property("contentY").toDouble();
        newest->appendContent(QStringLiteral(" still more"));
        clock.advance(0);
        QCOMPARE(list->property("contentY").toDouble(), y);

        // A new answer starts: following again, and the next chunk scrolls down.
        answers()->setIsLoadingFor(newest->idText());
        QVERIFY(!scroll->property("userHasScrolled").toBool());
        QVERIFY(!scroll->property("showScrollToBottom").toBool());
        newest->appendContent(QStringLiteral(" and more"));
        clock.advance(0);
        QTRY_VERIFY(list->property("atYEnd").toBool());

        // Line by line, the answer grows into blank room below its end: the pane moves once
        // for several lines (each move redraws all of it), to whole pixels, with the end in
        // view. The rows scrolled away above are estimates that move the list's origin as the
        // answer grows; that is no growth.
        QSignalSpy moves(list, SIGNAL(contentYChanged()));
        const int lines = 24;
        for (int i = 0; i < lines; ++i) {
            // Where the content ends and the room left: one of them moves with each line.
            const auto shape = [&] {
                return std::pair(list->property("originY").toDouble() +
                                     list->property("contentHeight").toDouble(),
                                 scroll->property("runway").toDouble());
            };
            const auto before = shape();
            newest->appendContent(QStringLiteral("\n\nLine %1 of the answer.").arg(i));
            clock.advance(100);
            QTRY_VERIFY(shape() != before);
            QTRY_VERIFY(list->property("atYEnd").toBool());
            const double contentY = list->property("contentY").toDouble();
            QCOMPARE(contentY, std::floor(contentY));
        }
        QVERIFY2(moves.size() <= lines / 3, qPrintable(QString::number(moves.size())));
        QVERIFY(scroll->property("runway").toDouble() > 0);
    }

    void citationsPopoverReportsItsMessage()
    {
        AiChat chat(QStringLiteral("Chat"), QDateTime::currentDateTimeUtc());
        auto *answer = new Message(Message::Role::Assistant, QStringLiteral("Answer"), &chat);
        const QList<std::pair<const char *, const char *>> cites = {
            {"First page", "https://one.example/"},
            {nullptr, "https://untitled.example/"},
            {"Second page", "https://two.example/"},
            {"Broken", "http://exa mple.com:99999/"}};
        for (const auto &[title, url] : cites) {
            auto *a = new Annotation;
            if (title)
                a->setTitle(QString::fromLatin1(title));
            a->setUrl(QString::fromLatin1(url));
            answer->appendAnnotation(a);
        }
        m_viewState->setHoveredMessageID(answer->idText());
        std::unique_ptr<QQuickWindow> window = rowScene(answer);
        QVERIFY(window);
        QQuickItem *trigger = findItem(window->contentItem(), "annotationsTrigger");
        QVERIFY(trigger && trigger->isVisible());
        QCOMPARE(trigger->parentItem()->property("entries").toList().size(), 2);
        QTRY_COMPARE(findItem(window->contentItem(), "actions")->opacity(), 1.0);
        click(window.get(), trigger);
        QCOMPARE(m_viewState->openedAnnotationsFor(), answer->idText());
        click(window.get(), trigger);
        QVERIFY(m_viewState->openedAnnotationsFor().isEmpty());
    }

    void viewerKeysAndZoomBar()
    {
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(QColor(30, 160, 90));
        ImageViewerState viewer(image);
        QSignalSpy close(&viewer, &ImageViewerState::closeRequested);
        std::unique_ptr<QQuickWindow> window(scene(R"(
            Window {
                id: shown
                width: 800; height: 600
                required property ImageViewerState viewer
                ImageViewerView { anchors.fill: parent; focus: true; viewer: shown.viewer
                    Keys.onPressed: (event) => { event.accepted = shown.viewer.handleKey(event.key, event.modifiers, event.text) } }
            })",
                                                   {{"viewer", QVariant::fromValue(&viewer)}}));
        QVERIFY(window);
        window->requestActivate();
        QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(viewer.zoomScale(), 1.25);
        QTest::keyClick(window.get(), Qt::Key_Plus);
        QCOMPARE(viewer.zoomScale(), 1.25);
        QQuickItem *label = findItem(window->contentItem(), "zoomText");
        QCOMPARE(label->property("text").toString(), QStringLiteral("125%"));
        for (int i = 0; i < 20; ++i)
            click(window.get(), findItem(window->contentItem(), "zoomIn"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("500%"));
        // A button's `enabled` is its MouseArea's: it takes no click and is drawn dimmed.
        QVERIFY(!findItem(window->contentItem(), "zoomIn")->property("enabled").toBool());
        QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(viewer.zoomScale(), 1.0);
        QTest::qWait(600); // the spring settles before the picture
        QVERIFY(window->grabWindow().save(
            QDir::current().filePath(QStringLiteral("image-viewer.png"))));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QCOMPARE(close.size(), 1);
    }

    // The viewer draws from the full image: pixels stay sharp where the picture is magnified
    // (no blur between them) and are averaged where it is shrunk (no shimmer of dropped
    // pixels). A one-pixel checkerboard shows both: sharp, it is only black and white; smooth
    // below 100%, it is an even grey.
    void viewerDrawsSharpAboveAndSmoothBelowActualSize_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<int>("zoomSteps");
        QTest::addColumn<bool>("sharp");
        // In an 800 x 600 window: 4 screen pixels per image pixel when fitted.
        QTest::newRow("small image fitted") << QSize(200, 150) << 0 << true;
        QTest::newRow("small image zoomed to 500%") << QSize(200, 150) << 16 << true;
        // Half a screen pixel per image pixel when fitted, 1.25 at 250%.
        QTest::newRow("large image fitted") << QSize(1600, 1200) << 0 << false;
        QTest::newRow("large image zoomed out to 50%") << QSize(1600, 1200) << -2 << false;
        QTest::newRow("large image zoomed to 250%") << QSize(1600, 1200) << 6 << true;
    }
    void viewerDrawsSharpAboveAndSmoothBelowActualSize()
    {
        QFETCH(QSize, imageSize);
        QFETCH(int, zoomSteps);
        QFETCH(bool, sharp);
        QImage image(imageSize, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        ImageViewerState viewer(image);
        std::unique_ptr<QQuickWindow> window(scene(R"(
            Window {
                id: shown
                width: 800; height: 600
                required property ImageViewerState viewer
                ImageViewerView { anchors.fill: parent; viewer: shown.viewer }
            })",
                                                   {{"viewer", QVariant::fromValue(&viewer)}}));
        QVERIFY(window);
        for (int i = 0; i < std::abs(zoomSteps); ++i)
            zoomSteps > 0 ? viewer.zoomIn() : viewer.zoomOut();
        QQuickItem *picture = findItem(window->contentItem(), "viewerImage");
        QVERIFY(picture);
        QTRY_COMPARE(picture->property("zoom").toDouble(), viewer.zoomScale());
        QCOMPARE(picture->property("pixelScale").toDouble() >= 1.0, sharp);

        // A patch in the middle, away from the zoom bar.
        const QImage shot = window->grabWindow();
        int pure = 0, grey = 0;
        for (int y = 250; y < 300; ++y)
            for (int x = 375; x < 425; ++x) {
                const int v = qGray(shot.pixel(x, y));
                if (v < 30 || v > 225)
                    ++pure;
                else if (v > 90 && v < 165)
                    ++grey;
            }
        if (sharp)
            QCOMPARE(pure, 2500);
        else
            QCOMPARE(grey, 2500);
    }

    // Hovering a link shows the address it opens. A link whose text reads as another host's
    // address is asked about first: Escape leaves it closed, Open opens it. A link of words
    // opens at once.
    void deceptiveLinkAsksHonestOneOpens()
    {
        const QString deceptive = QStringLiteral("https://evil.example/login");
        const QString honest = QStringLiteral("https://docs.example/guide");
        m_chat->answer = ChatStack::streamed({QStringLiteral(
            "Sign in at [https://bank.example](https://evil.example/login), then read "
            "[the guide](https://docs.example/guide).")});
        Message *answer = send(QStringLiteral("Where do I sign in?"));
        QVERIFY(answer);
        QTRY_VERIFY(answers()->isLoadingFor().isEmpty());
        Browser browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        auto unsetHandler =
            qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        std::unique_ptr<QQuickWindow> window(scene(R"(
            Window {
                width: 800; height: 600
                required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                ConversationView { anchors.fill: parent; chatList: chats; answers: answerState; viewState: marks }
            })",
                                                   withChatState({})));
        QVERIFY(window);
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem *root = window->contentItem();
        QPoint overDeceptive;
        QTRY_VERIFY(!(overDeceptive = pointOver(root, QStringLiteral("bank.example"))).isNull());
        const QPoint overHonest = pointOver(root, QStringLiteral("the guide"));

        QTest::mouseMove(window.get(), overDeceptive);
        QTRY_VERIFY(showing(root, deceptive));
        QTest::mouseMove(window.get(), overHonest);
        QTRY_VERIFY(showing(root, honest));

        QTest::mouseClick(window.get(), Qt::LeftButton, {}, overDeceptive);
        QTRY_VERIFY(showing(root, QStringLiteral("Open link?")));
        QVERIFY(showing(root, QStringLiteral("evil.example")));
        QCOMPARE(findItem(root, "linkConfirmAddress")->property("text").toString(), deceptive);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!showing(root, QStringLiteral("Open link?")));
        QVERIFY(browser.opened.isEmpty());

        QTest::mouseClick(window.get(), Qt::LeftButton, {}, overDeceptive);
        QTRY_VERIFY(showing(root, QStringLiteral("Open link?")));
        click(window.get(), findItem(root, "linkConfirmOpen"));
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(deceptive)});
        QTRY_VERIFY(!showing(root, QStringLiteral("Open link?")));

        QTest::mouseClick(window.get(), Qt::LeftButton, {}, overHonest);
        QCOMPARE(browser.opened, (QList<QUrl>{QUrl(deceptive), QUrl(honest)}));
        QVERIFY(!showing(root, QStringLiteral("Open link?")));
    }

    void screenshotsLightAndDark()
    {
        // A prompt with a picture; the answer comes whole, then the connection is lost.
        const QString text = QString::fromUtf8(longAnswer).arg(base);
        m_chat->answer = ChatStack::streamed({text}, false);
        composer()->setImagesData({pngBytes(600, 300, QColor(200, 90, 60))});
        Message *answer = send(QStringLiteral("How do I sort an array of structs in Swift?"));
        QVERIFY(answer);
        QTRY_COMPARE(answer->content(), text);
        m_chat->server.dropConnections();
        QTRY_VERIFY(!answers()->lastErrorText().isEmpty());
        auto *cite = new Annotation;
        cite->setTitle(QStringLiteral("Array | Apple Developer Documentation"));
        cite->setUrl(QStringLiteral("https://developer.apple.com/documentation/swift/array"));
        answer->appendAnnotation(cite);
        m_viewState->setHoveredMessageID(answer->idText());
        for (bool dark : {false, true}) {
            std::unique_ptr<QQuickWindow> window(scene(R"(
                Window {
                    width: 900; height: 1800
                    required property AnswerController answerState
                required property ChatListController chats
                required property ChatViewState marks
                required property RemoteImageLoader imageLoader
                    required property bool dark
                    color: Theme.window
                    Component.onCompleted: Theme.dark = dark
                    ConversationView { anchors.fill: parent; chatList: chats; answers: answerState; viewState: marks }
                })",
                                                       withChatState({{"dark", dark}})));
            QVERIFY(window);
            QTest::qWait(1500); // the loopback image arrives and the layout settles
            const QImage shot = window->grabWindow();
            QVERIFY(!shot.isNull());
            const QString file =
                QDir::current().filePath(dark ? QStringLiteral("conversation-dark.png")
                                              : QStringLiteral("conversation-light.png"));
            QVERIFY(shot.save(file));
            qInfo("wrote %s", qPrintable(file));
        }
    }
};

QTEST_MAIN(TestMessageViews)
#include "tst_messageviews.moc"

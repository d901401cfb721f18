/*
 * Drives the chat controllers against a local scripted HTTP server and a meter that records
 * bookings, then checks the messages, requests, bookings and error texts that result. init()
 * builds a fresh store, server, client and set of controllers before a test, and cleanup() takes
 * them down in reverse, because the controllers hold raw pointers to the rest. A test scripts its
 * replies in m_streamReplies and m_titleReply, sends through the composer, and waits for
 * answerBooked before it looks at the meter. The server tells the two kinds of request apart by
 * the "stream" flag in the body, so an answer and its title are scripted separately. Replies
 * arrive through the event loop: what is compared straight after a call has to happen within that
 * call, the rest is polled.
 */
#include "support/ScriptedServer.h"

#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "chat/ChatRequest.h"
#include "chat/ComposerController.h"
#include "chat/ImageDrop.h"
#include "chat/RemoteImageLoader.h"
#include "core/LanguageModelCatalog.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Stands in for the account layer: keeps every booking it is handed.
class RecordingMeter : public UsageMeter {
public:
    // Confirms within the call itself, so the controller has its outcome before bookUsage()
    // returns. With silent set the booking is still recorded but done is dropped uncalled, which
    // leaves it unconfirmed on the controller's side.
    void bookUsage(const UsageBooking &booking, Done done) override
    {
        bookings.append(booking);
        if (done && !silent)
            done(BookingOutcome::Booked);
    }
    QList<UsageBooking> bookings;
    bool silent = false; // as a cloud that never answers
};

// A real, decodable PNG of 4 by 3 pixels, made in memory. The drop tests need true image bytes,
// since there the content decides and not the file name.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A chat window in miniature: reads the controllers' values and calls their operations.
const char *const controllerQml =
    "import QtQuick\n"
    "QtObject {\n"
    "    property string title: chats.navigationWindowTitle\n"
    "    property int rows: chats.filteredChats.count\n"
    "    property int images: composer.imageCount\n"
    "    property string loading: answers.isLoadingFor\n"
    "    function act(url) {\n"
    "        chats.deleteChats([0])\n"
    "        chats.selectedChat = chats.filteredChats.get(0)\n"
    "        composer.selectedAgent = chats.selectedChat.agent\n"
    "        return composer.onHandleDropUrls([url, 'file:///nowhere.txt'])\n"
    "    }\n"
    "}\n";

// The chat window's controllers, wired as the app wires them.
struct Controllers {
    // Hands the raw pointers on without taking ownership: store, client, meter and images have to
    // outlive this struct.
    Controllers(RecordStore *store, ChatCompletionsClient *client, UsageMeter *meter,
                RemoteImageLoader *images)
        : answers(store, client, meter), chats(store, &answers), composer(&chats, &answers, images)
    {}
    // The order of these three members matters: they are constructed as declared, chats is given
    // the address of answers, and composer is given both. Destruction runs the other way, so
    // composer goes before the two it points to.
    AnswerController answers;
    ChatListController chats;
    ComposerController composer;
};

// The estimate the tests expect: a token for four characters, rounded up, and at least 1. So 0
// gives 1, 4 gives 1, 9 and 10 give 3. It is applied to a sum of characters, not to the parts,
// since rounding part by part could give more.
qint64 quarter(qint64 characters)
{
    return std::max<qint64>(1, (characters + 3) / 4);
}
} // namespace

// Long on purpose: independent cases, one per behaviour of the controller, on one fixture.
class TestChatController : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the store behind context(). Records and controllers point into it, so it is the last to
    // go in cleanup().
    std::unique_ptr<StoreFile> m_container;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<ChatCompletionsClient> m_service;
    // Shared by the tests rather than rebuilt in init(); as a member of the fixture it outlives
    // the controllers that are given its address.
    RemoteImageLoader m_images{QString()};
    std::unique_ptr<Controllers> m_view;
    // One meter for the whole run. init() empties its bookings but leaves silent as it is, so a
    // test that sets silent has to set it back.
    RecordingMeter m_meter;
    QList<ScriptedServer::Reply> m_streamReplies; // one per answer, in order; the last repeats
    ScriptedServer::Reply m_titleReply;
    // Streaming requests served so far in this test, used as the index into m_streamReplies. Only
    // init() sets it back to 0, so a test that replaces the list halfway does not start again at
    // its first entry unless the list has just one.
    int m_streams = 0;

    // Looked up afresh at each call, because the restart test replaces m_container and with it the
    // store.
    RecordStore *context() const { return m_container->store(); }

    // Scripts a streamed answer from ready-made event payloads. With end true it closes with
    // "[DONE]" and the connection ends; with end false neither happens, so the answer hangs until
    // the test stops it or appends further steps.
    static ScriptedServer::Reply answer(const QList<QByteArray> &chunks, bool end = true)
    {
        QList<QByteArray> all = chunks;
        if (end)
            all.append("[DONE]");
        ScriptedServer::Reply reply = ScriptedServer::events(ScriptedServer::sse(all));
        reply.close = end;
        return reply;
    }
    // A plain 200 reply with a JSON body and no event stream, since the title request does not ask
    // for streaming.
    static ScriptedServer::Reply title(const QString &text, int prompt = -1, int completion = -1)
    {
        return ScriptedServer::status(200, "OK",
                                      ScriptedServer::titleAnswer(text, prompt, completion));
    }

    // Puts a chat straight into the store without selecting it. minutesAgo moves its creation back
    // (2 gives -120 seconds), which fixes its place in the list, newest first. The title matters
    // too: "New Chat" makes the controller ask the model for one, other titles do not.
    AiChat *addChat(const QString &title, int minutesAgo = 0, Agent *agent = nullptr)
    {
        auto *chat = new AiChat(title, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
        chat->setAgent(agent);
        context()->insert(chat);
        return chat;
    }

    // Sends and waits until the answer is booked; returns the answer.
    Message *sendAndBook(const QString &text, Agent *agent = nullptr, bool webSearch = false)
    {
        // The spy has to exist before the send, or a booking that came early would be missed and
        // the wait would run out.
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send(text, agent, webSearch);
        // Runs the event loop until the signal comes, for at most five seconds. A timeout gives
        // nullptr, so callers check the result before they use it.
        if (!QTest::qWaitFor([&] { return booked.size() > 0; }, 5000))
            return nullptr;
        // The signal carries the answer's message. It comes before isLoadingFor() is cleared,
        // which happens after the reset delay, so tests that send again wait for that to become
        // empty first.
        return booked.first().first().value<Message *>();
    }

    // The answer requests in order of arrival, with title requests left out. Use
    // m_server->requests() where a title request has to be counted too.
    QList<ScriptedServer::Request> streamRequests() const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : m_server->requests())
            if (r.json().value("stream").toBool())
                out.append(r);
        return out;
    }

private slots:
    // Images fetched by address are cached in the test folder, not the user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Builds from the bottom up: the store, the server, the client that needs the server's
    // address, then the controllers that need them both. Qt Test runs this before each test
    // function and each data row.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        // The folder is named after the test function and its data row, so rows of the same test
        // do not find each other's records.
        m_container = StoreFile::open(
            m_dir.path() + "/" + QTest::currentTestFunction() + QTest::currentDataTag(), &error);
        QVERIFY2(m_container, qPrintable(error));
        m_streams = 0;
        // The default script: one piece of text and no usage, so a test that changes nothing gets
        // an estimated booking.
        m_streamReplies = {answer({ScriptedServer::delta("Hello")})};
        m_titleReply = title("A Title");
        // Captures this and reads the scripted replies when a request arrives, not now. That is
        // why a test can set them after init(), up to the moment it sends.
        m_server = std::make_unique<ScriptedServer>([this](const ScriptedServer::Request &r) {
            if (!r.json().value("stream").toBool())
                return m_titleReply;
            // The index stops at the last entry: with two replies, requests 0, 1 and 2 get replies
            // 0, 1 and 1. Title requests return earlier and do not move the counter.
            return m_streamReplies.value(std::min<int>(m_streams++, m_streamReplies.size() - 1));
        });
        ChatCompletionsConfig config;
        config.apiKey = QStringLiteral("sk-test");
        config.baseUrl = m_server->url();
        // Well above the pauses scripted here, so a stream that is left hanging ends by the test's
        // own stop and not by the client's idle limit.
        config.idleTimeoutMs = 5000;
        m_service = std::make_unique<ChatCompletionsClient>(config);
        m_view = std::make_unique<Controllers>(context(), m_service.get(), &m_meter, &m_images);
        // Pieces of text are held for the first delay before they land in the message, and
        // isLoadingFor() is cleared the second delay after an answer has ended. Tests that wait a
        // fixed 200 ms for things to settle rely on both being well below that.
        m_view->answers.setPieceDelay(20);
        m_view->answers.setResetDelay(60);
        m_meter.bookings.clear();
    }
    // The controllers go first because they point to the client and the store. A test may already
    // have reset m_view itself; a second reset on an empty pointer does nothing. Qt Test calls
    // this after a failed test as well.
    void cleanup()
    {
        m_view.reset();
        m_service.reset();
        m_server.reset();
        m_container.reset();
    }

    // With no chat selected, send() itself creates and selects one, adds the prompt and an empty
    // answer, and asks for scrolling to the top. All that is checked before the event loop runs
    // again, so it has to be done by the time send() returns.
    void sendWithoutChatCreatesTitledChat()
    {
        m_streamReplies = {answer({ScriptedServer::delta("Hel"), ScriptedServer::delta("lo"),
                                   ScriptedServer::usage(120, 30)})};
        // The space and the line break around the title are there to be trimmed: the chat must end
        // up as "Magnet Basics". The counts 60 and 8 belong to the title request and are added to
        // the answer's own.
        m_titleReply = title(" Magnet Basics\n", 60, 8);
        QSignalSpy scroll(&m_view->chats, &ChatListController::scrollToTopRequested);
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);

        m_view->composer.send("How do magnets work?", nullptr, true);
        AiChat *chat = m_view->chats.selectedChat();
        QVERIFY(chat);
        QCOMPARE(chat->title(), QStringLiteral("New Chat"));
        QCOMPARE(chat->agent(), nullptr);
        QCOMPARE(scroll.size(), 1);
        const QList<Message *> messages = chat->sortedMessages();
        // The prompt and the answer still to come. The same Message objects are looked at again
        // below, because the answer's text is filled in on the existing record.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0]->role(), Message::Role::User);
        QCOMPARE(messages[1]->role(), Message::Role::Assistant);
        QVERIFY(messages[1]->usedWebSearch());
        QCOMPARE(m_view->answers.isLoadingFor(), messages[1]->idText());

        // One booking covers both requests, so it cannot go out before the title has come back;
        // that is why the title can be compared directly below.
        QTRY_COMPARE(booked.size(), 1);
        QCOMPARE(messages[1]->content(), QStringLiteral("Hello"));
        QCOMPARE(chat->title(), QStringLiteral("Magnet Basics"));
        QCOMPARE(m_meter.bookings.size(), 1);
        const UsageBooking b = m_meter.bookings.first();
        // 120 for the answer plus 60 for its title; the completion side is 30 + 8 = 38. The same
        // sums are written to the answer's message.
        QCOMPARE(b.promptTokens, 180);
        QCOMPARE(b.completionTokens, 38);
        QCOMPARE(b.messageId, messages[1]->id());
        QCOMPARE(b.chatId, std::optional<QUuid>(chat->id()));
        // The model used when the chat has no assistant.
        QCOMPARE(b.modelApiName, QStringLiteral("openai/gpt-4o"));
        QVERIFY(b.usedWebSearch);
        QCOMPARE(messages[1]->promptTokens(), 180);
        QCOMPARE(messages[1]->completionTokens(), 38);
        // By the time the booking is announced the answer and its counts are saved, not just set
        // in memory.
        QVERIFY(!context()->hasChanges());
        // Polled, because the loading mark outlives the booking by the reset delay.
        QTRY_COMPARE(m_view->answers.isLoadingFor(), QString());
        QCOMPARE(m_view->answers.lastErrorText(), QString());
    }

    // A model's title cannot reorder what the sidebar shows: its direction overrides go.
    void modelTitleLosesDirectionOverrides()
    {
        // The two escapes are the right-to-left override and the mark that ends it. An escape
        // takes exactly four hex digits, so the f after 202E is text. Only the two marks go; the
        // letters and the ampersand around them stay.
        m_titleReply = title(QString::fromUtf16(u"Invoice \u202Efdp.exe\u202C& notes"));
        AiChat *chat = addChat("New Chat");
        m_view->chats.setSelectedChat(chat);
        QVERIFY(sendAndBook("Summarise the invoice"));
        QTRY_COMPARE(chat->title(), QStringLiteral("Invoice fdp.exe& notes"));
    }

    void titledChatAsksForNoTitle()
    {
        AiChat *chat = addChat("Physics");
        m_view->chats.setSelectedChat(chat);
        QVERIFY(sendAndBook("More please"));
        // Counts requests of both kinds. With one in total and one streaming, no title request was
        // made.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(streamRequests().size(), 1);
        QCOMPARE(chat->title(), QStringLiteral("Physics"));
    }

    // A failed title request must not hold up the booking or wipe the title. The two requests are
    // the answer and the one attempt at a title.
    void untitledChatKeepsItsTitleWhenNoneComesBack()
    {
        AiChat *chat = addChat("New Chat");
        m_view->chats.setSelectedChat(chat);
        m_titleReply = ScriptedServer::status(500, "Oops", "{}");
        QVERIFY(sendAndBook("Hi"));
        QCOMPARE(chat->title(), QStringLiteral("New Chat"));
        QCOMPARE(m_server->requests().size(), 2);
    }

    // A prompt sent while an answer is running is dropped, not queued: the chat still holds two
    // messages, the first prompt and its answer.
    void sendIgnoredWhileAnswering()
    {
        // Left open on purpose, so the first answer is certainly still running when the second
        // prompt is sent.
        m_streamReplies = {answer({ScriptedServer::delta("thinking")}, false)};
        m_view->composer.send("first", nullptr, false);
        AiChat *chat = m_view->chats.selectedChat();
        m_view->composer.send("second", nullptr, false);
        QCOMPARE(chat->messageCount(), 2);
        QTRY_COMPARE(streamRequests().size(), 1);
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        // Ends the hanging answer within the test, and waits for its booking, so nothing is still
        // under way when cleanup() runs.
        m_view->answers.stop();
        QTRY_COMPARE(booked.size(), 1);
    }

    void imagesGoWithThePromptAndAttachmentsEmpty()
    {
        const QByteArray a = pngBytes();
        // Starts with the bytes of a JPEG but cannot be decoded. It has to reach the prompt byte
        // for byte all the same, which it would not if images were decoded and encoded again on
        // the way.
        const QByteArray b = QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 20);
        m_view->composer.setImagesData({a, b});
        QCOMPARE(m_view->composer.imageCount(), 2);
        Message *reply = sendAndBook("Compare these");
        QVERIFY(reply);
        const Message *prompt = reply->chat()->sortedMessages().first();
        QCOMPARE(prompt->images().size(), 2);
        QCOMPARE(prompt->images()[0]->data(), a);
        QCOMPARE(prompt->images()[1]->data(), b);
        // The attachments belong to the prompt that was sent; left in the composer they would go
        // out again with the next one.
        QCOMPARE(m_view->composer.imageCount(), 0);
        QVERIFY(m_view->composer.imagesData().isEmpty());
        // They went out, as two image messages before the text.
        const QJsonArray sent = streamRequests().first().json().value("messages").toArray();
        // The system prompt, one message for each of the two images, and the text.
        QCOMPARE(sent.size(), 4);
    }

    // The rows cover where the token counts come from: the server's usage if it reports any,
    // otherwise an estimate from the number of characters. Expected completions are written out,
    // while -1 on the prompt side is worked out in the test, since it depends on the length of the
    // default system prompt.
    void booking_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("stop"); // the stream hangs and the user stops it
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("images");
        QTest::addColumn<qint64>("expectedPrompt"); // -1: the estimate of the prompt side
        QTest::addColumn<qint64>("expectedCompletion");

        QTest::newRow("reported usage")
            << QList<QByteArray>{ScriptedServer::delta("Hi"), ScriptedServer::usage(120, 30)}
            << false << "Hello" << 0 << qint64(120) << qint64(30);
        // (10 + 3) / 4 = 3 in whole numbers.
        QTest::newRow("stop with 10 characters")
            << QList<QByteArray>{ScriptedServer::delta("0123456789")} << true << "Count" << 0
            << qint64(-1) << qint64(3);
        // Nothing arrived, but the request did go out: the estimate does not fall below 1.
        QTest::newRow("stop with an empty answer")
            << QList<QByteArray>{} << true << "Count" << 0 << qint64(-1) << qint64(1);
        // Nine characters round up: (9 + 3) / 4 = 3.
        QTest::newRow("model reports no usage")
            << QList<QByteArray>{ScriptedServer::delta("abcdefghi")} << false << "Hi" << 0
            << qint64(-1) << qint64(3);
        // An image alone is enough to send. It counts as 340 characters in the sum before the
        // division, so about 85 tokens. The answer's five characters give 2.
        QTest::newRow("image-only prompt adds 340")
            << QList<QByteArray>{ScriptedServer::delta("A cat")} << false << "" << 1 << qint64(-1)
            << qint64(2);
        // A usage of 0 and 0 is treated as none at all: "abcd" is booked as 1.
        QTest::newRow("zero counts reported are estimated")
            << QList<QByteArray>{ScriptedServer::delta("abcd"), ScriptedServer::usage(0, 0)}
            << false << "Hi" << 0 << qint64(-1) << qint64(1);
    }
    void booking()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, stop);
        QFETCH(QString, prompt);
        QFETCH(int, images);
        QFETCH(qint64, expectedPrompt);
        QFETCH(qint64, expectedCompletion);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        // A row that stops gets a stream without an end, so the stop is what finishes the answer.
        m_streamReplies = {answer(chunks, !stop)};
        for (int i = 0; i < images; ++i)
            m_view->composer.onHandleDropData(pngBytes());

        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send(prompt, nullptr, false);
        if (stop) {
            // For the row without text the content is empty from the start and proves nothing.
            // This wait makes sure the request has reached the server before the stop.
            QTRY_COMPARE(streamRequests().size(), 1);
            Message *answer = chat->sortedMessages().last();
            const QString expected = chunks.isEmpty() ? QString() : QStringLiteral("0123456789");
            // The estimate is made from the text that has landed in the message, so the ten
            // characters must be there before the stop or the count would be lower.
            QTRY_COMPARE(answer->content(), expected);
            m_view->answers.stop();
            // A stop clears the loading mark at once, unlike a normal end, which leaves it for the
            // reset delay.
            QCOMPARE(m_view->answers.isLoadingFor(), QString());
        }
        QTRY_COMPARE(booked.size(), 1);
        // The system prompt, the prompt and the images are added up as characters first and
        // divided once, as the controller does it.
        if (expectedPrompt < 0)
            expectedPrompt =
                quarter(ChatRequest::defaultSystemPrompt().size() + prompt.size() + 340 * images);
        QCOMPARE(m_meter.bookings.size(), 1);
        QCOMPARE(m_meter.bookings.first().promptTokens, expectedPrompt);
        QCOMPARE(m_meter.bookings.first().completionTokens, expectedCompletion);
    }

    // The numbers beside the strings are their lengths. The assistant's own prompt takes the place
    // of the default one in the estimate, and earlier prompts and answers count too, since they
    // are sent again.
    void estimateUsesTheAssistantPromptAndEarlierTurns()
    {
        auto *agent =
            new Agent("Terse", LanguageModelCatalog::builtIn().model("gpt41"), "Be terse."); // 9
        context()->insert(agent);
        AiChat *chat = addChat("Titled", 0, agent);
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {answer({ScriptedServer::delta("ok")})};
        QVERIFY(sendAndBook("12345678")); // 8
        // A prompt sent while the first answer is still marked as loading would be ignored.
        QTRY_COMPARE(m_view->answers.isLoadingFor(), QString());
        // This is the second streaming request, but with one entry in the list the index is held
        // at 0, so it gets this reply.
        m_streamReplies = {answer({ScriptedServer::delta("fine")})};
        Message *second = sendAndBook("1234"); // 4, after "12345678" and "ok"
        QVERIFY(second);
        // 23 characters give 6. Rounding the four parts separately would give 3 + 2 + 1 + 1 = 7,
        // so this also checks that they are summed first.
        QCOMPARE(m_meter.bookings.last().promptTokens, quarter(9 + 8 + 2 + 4));
        QCOMPARE(m_meter.bookings.last().modelApiName, QStringLiteral("openai/gpt-4.1"));
    }

    // The price is the model's the request went to, whatever the chat's assistant is by the
    // time the answer ends.
    void bookedAtTheModelAskedWhenSent()
    {
        auto *asked = new Agent("Asked", LanguageModelCatalog::builtIn().model("gpt41"), QString());
        auto *later = new Agent("Later", LanguageModelCatalog::builtIn().model("o1"), QString());
        context()->insert(asked);
        context()->insert(later);
        AiChat *chat = addChat("Titled", 0, asked);
        m_view->chats.setSelectedChat(chat);
        // Stays open so the assistant can be changed while the answer is running.
        m_streamReplies = {answer({ScriptedServer::delta("abcd")}, false)};
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send("Hi", nullptr, false);
        Message *reply = chat->sortedMessages().last();
        // Text has to be there before the change, which shows that the request already went out to
        // the first model.
        QTRY_COMPARE(reply->content(), QStringLiteral("abcd"));
        chat->setAgent(later);
        m_view->answers.stop();
        QTRY_COMPARE(booked.size(), 1);
        QCOMPARE(m_meter.bookings.first().modelApiName, QStringLiteral("openai/gpt-4.1"));
        // The booking must name the model the request itself asked for.
        QCOMPARE(streamRequests().first().json().value("models").toArray().first().toString(),
                 QStringLiteral("openai/gpt-4.1"));
    }

    void estimateCountsTheAnswersOwnChat()
    {
        AiChat *asked = addChat("Asked");
        AiChat *other = addChat("Other");
        // Long enough to show: counted by mistake, these 4000 characters would add 1000 tokens to
        // the estimate.
        auto *long_ = new Message(Message::Role::User, QString(4000, 'x'), other);
        context()->insert(long_);
        m_view->chats.setSelectedChat(asked);
        m_streamReplies = {answer({ScriptedServer::delta("abcd")}, false)};
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send("12345678", nullptr, false);
        Message *reply = asked->sortedMessages().last();
        QTRY_COMPARE(reply->content(), QStringLiteral("abcd"));
        m_view->chats.setSelectedChat(other); // the user looks elsewhere before stopping
        m_view->answers.stop();
        QTRY_COMPARE(booked.size(), 1);
        // The system prompt and the 8 characters of "12345678", and nothing from the chat that is
        // selected now.
        QCOMPARE(m_meter.bookings.first().promptTokens,
                 quarter(ChatRequest::defaultSystemPrompt().size() + 8));
    }

    // A server that streams without end (a kilobyte of text every few milliseconds, never
    // "[DONE]"): the answer ends, cut off, at the size cap; or at once when stopped.
    static ScriptedServer::Reply endless(int pauseMs)
    {
        ScriptedServer::Reply reply = answer({}, false);
        // One event of 1002 characters: a thousand letters and two line breaks.
        const QByteArray piece = ScriptedServer::sse(
            {ScriptedServer::delta(QString(1000, QLatin1Char('x')) + QStringLiteral("\n\n"))});
        // A finite script that far outlasts its tests: 20000 pieces are some 20 million
        // characters, against a cap of 30000 in one test and a stop soon after 5000 in the other.
        for (int i = 0; i < 20000; ++i)
            reply.steps.append({piece, pauseMs});
        return reply;
    }
    void endlessAnswerIsCutAtTheCap()
    {
        // Works on a copy of the client's settings and puts it back whole, so the server address
        // and the key from init() stay in place.
        ChatCompletionsConfig config = m_service->config();
        config.maxAnswerChars = 30000;
        m_service->setConfig(config);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {endless(1)};
        Message *reply = sendAndBook("Go");
        QVERIFY(reply);
        // Exactly the cap, so the piece that crosses it is shortened and not dropped: 29 pieces
        // make 29058 characters, and the thirtieth gives the remaining 942.
        QCOMPARE(reply->content().size(), 30000);
        // Kept apart from Stopped: the user did not end this answer, the size limit did.
        QCOMPARE(reply->ending(), Message::Ending::Interrupted);
        QVERIFY2(reply->endingNote().contains(QStringLiteral("cut off at")),
                 qPrintable(reply->endingNote()));
        QCOMPARE(m_meter.bookings.size(), 1);
        // Booked as the text that was kept.
        QCOMPARE(m_meter.bookings.first().completionTokens, quarter(30000));
    }
    void stopEndsAnEndlessAnswer()
    {
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {endless(2)};
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send("Go", nullptr, false);
        Message *reply = chat->sortedMessages().last();
        // Waits until several pieces have landed, so the stop comes in the middle of a stream that
        // is still sending.
        QTRY_VERIFY(reply->content().size() > 5000);
        m_view->answers.stop();
        // The short limit is the point: at 2 ms a piece the script would run for 40 seconds or
        // more, so an end within a second can only come from the stop.
        QTRY_COMPARE_WITH_TIMEOUT(reply->ending(), Message::Ending::Stopped, 1000);
        QTRY_COMPARE(booked.size(), 1);
        // The server goes on sending after the stop. The length must hold still, so pieces that
        // arrive late or were still waiting are not added.
        const qsizetype kept = reply->content().size();
        QTest::qWait(100);
        QCOMPARE(reply->content().size(), kept);
    }

    // Takes the controllers away in the middle of an answer while the client and the server live
    // on. The rest of the stream then arrives with nobody to receive it, and must neither touch
    // the destroyed controllers nor lead to a booking.
    void controllerGoneWhileStreaming()
    {
        ScriptedServer::Reply reply = answer({ScriptedServer::delta("a")}, false);
        // The second half is held back for 80 ms, long enough for the reset below to come first.
        reply.steps.append({ScriptedServer::sse({ScriptedServer::delta("b"), "[DONE]"}), 80});
        m_streamReplies = {reply};
        m_view->composer.send("Hi", nullptr, false);
        QTRY_COMPARE(streamRequests().size(), 1);
        m_view.reset();
        QTest::qWait(200); // the stream ends after its controller is gone
        QVERIFY(m_meter.bookings.isEmpty());
    }

    void stopAndCompletionBookOnce_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("completion, then stop") << false;
        QTest::newRow("stop, then completion") << true;
    }
    // An answer can end in two ways at almost the same time, by the user's stop and by the end of
    // its stream. Whichever comes first books; the other must find it done.
    void stopAndCompletionBookOnce()
    {
        QFETCH(bool, stopFirst);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        ScriptedServer::Reply reply = answer({ScriptedServer::delta("abc")});
        // Holding back the last step by 100 ms lets the stop win. With no pause the test waits for
        // the booking and stops afterwards, when there is nothing left to stop.
        reply.steps.last().pauseMs = stopFirst ? 100 : 0;
        m_streamReplies = {reply};
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);
        m_view->composer.send("Go", nullptr, false);
        if (stopFirst) {
            m_view->answers.stop();
        } else {
            QTRY_COMPARE(booked.size(), 1);
            m_view->answers.stop();
        }
        QTRY_COMPARE(booked.size(), 1);
        QTest::qWait(200); // let the stream's own end arrive too
        QCOMPARE(booked.size(), 1);
        QCOMPARE(m_meter.bookings.size(), 1);
    }

    // A quit gives unconfirmed bookings a limited time. When that has run out once, a second call
    // returns at once with the same result, so the time is not spent twice.
    void aQuitWaitsOnceForABookingTheCloudDoesNotConfirm()
    {
        m_meter.silent = true;
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {answer({ScriptedServer::delta("abc")})};
        m_view->composer.send("Go", nullptr, false);
        // Handed to the meter, but its done was not called.
        QTRY_COMPARE(m_view->answers.unconfirmedBookings(), 1);
        // False means a booking was still unconfirmed when the 50 ms were over.
        QVERIFY(!m_view->answers.stopAllAnswers(QStringLiteral("quit"), 50));
        // The loop's own end after a quit stops answers again; it does not wait again.
        bool waited = false;
        QObject scope; // the probe goes with this test
        // Fires as soon as the event loop runs. If the second call waited, even briefly, it would
        // run the loop and set waited; the 5000 ms it is offered must go unused.
        QTimer::singleShot(0, &scope, [&] { waited = true; });
        QVERIFY(!m_view->answers.stopAllAnswers(QStringLiteral("quit"), 5000));
        QVERIFY(!waited);
        // Stopping again does not hand the same booking over a second time.
        QCOMPARE(m_meter.bookings.size(), 1);
        // The meter is shared and init() does not touch this flag, so it is set back here for the
        // tests that follow.
        m_meter.silent = false;
    }

    void newAnswerRightAfterStopIsLeftAlone()
    {
        // Longer than in init(), so that a reset left over from the first answer would fall in the
        // middle of the second and clear the wrong loading mark.
        m_view->answers.setResetDelay(150);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        // The first reply reports its usage and then hangs; the second hangs too. So both answers
        // end by a stop, the first with the server's counts and the second with an estimate.
        m_streamReplies = {
            answer({ScriptedServer::delta("one"), ScriptedServer::usage(5, 1)}, false),
            answer({ScriptedServer::delta("two")}, false)};
        QSignalSpy booked(&m_view->answers, &AnswerController::answerBooked);

        m_view->composer.send("first", nullptr, false);
        Message *first = chat->sortedMessages().last();
        QTRY_COMPARE(first->content(), QStringLiteral("one"));
        m_view->answers.stop();
        // Sent with no wait after the stop: a stop frees the controller for the next prompt at
        // once.
        m_view->composer.send("second", nullptr, false);
        Message *second = chat->sortedMessages().last();
        QVERIFY(first != second);
        QCOMPARE(m_view->answers.isLoadingFor(), second->idText());

        QTRY_COMPARE(booked.size(), 1);
        QTest::qWait(300); // the first answer's end and its delayed reset have passed
        QCOMPARE(m_view->answers.isLoadingFor(), second->idText());
        QCOMPARE(booked.size(), 1);
        QCOMPARE(m_meter.bookings.first().messageId, first->id());
        // The server's figure, not the estimate, since the usage came in before the stop.
        QCOMPARE(m_meter.bookings.first().promptTokens, 5);

        QTRY_COMPARE(second->content(), QStringLiteral("two"));
        m_view->answers.stop();
        QTRY_COMPARE(booked.size(), 2);
        QCOMPARE(m_meter.bookings.last().messageId, second->id());
        // The three characters of "two" give 1, counted from the second answer alone.
        QCOMPARE(m_meter.bookings.last().completionTokens, 1);
        QCOMPARE(first->content(), QStringLiteral("one"));
    }

    // A request refused before any text still ends in a booking, but with both counts at zero and
    // not with the estimate's minimum of 1. That is why sendAndBook() returns here instead of
    // timing out.
    void failureBeforeTextBooksNothing()
    {
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {ScriptedServer::status(
            401, "Unauthorized", "{\"error\":{\"message\":\"No auth credentials found\"}}")};
        Message *failed = sendAndBook("Hi");
        QVERIFY(failed);
        QCOMPARE(m_meter.bookings.first().promptTokens, 0);
        QCOMPARE(m_meter.bookings.first().completionTokens, 0);
        QCOMPARE(failed->content(), QString());
        QCOMPARE(m_view->answers.lastErrorMessageId(), failed->idText());
        // The controller's own wording for a 401, not the message in the server's reply.
        QCOMPARE(m_view->answers.lastErrorText(),
                 QStringLiteral("OpenRouter rejected the API key (401)"));
        QTRY_COMPARE(m_view->answers.isLoadingFor(), QString());

        // The next answer starts with a clean slate.
        m_streamReplies = {answer({ScriptedServer::delta("fine")})};
        QVERIFY(sendAndBook("Again"));
        QCOMPARE(m_view->answers.lastErrorMessageId(), QString());
        QCOMPARE(m_view->answers.lastErrorText(), QString());
    }

    // The server's own figure for the answer and its title goes with the booking; counts
    // without one are priced from the catalog.
    void reportedCostGoesWithTheBooking_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<QByteArray>("titleUsage");
        QTest::addColumn<std::optional<double>>("cents");
        const QByteArray withCost = R"({"choices":[],"usage":{"prompt_tokens":10,)"
                                    R"("completion_tokens":5,"cost":0.0012}})";
        const QByteArray titleCost = R"({"prompt_tokens":3,"completion_tokens":2,"cost":0.0001})";
        const QByteArray titleNoCost = R"({"prompt_tokens":3,"completion_tokens":2})";
        // 0.0012 + 0.0001 = 0.0013, which is 0.13 in cents.
        QTest::newRow("answer and title with costs")
            << withCost << titleCost << std::optional<double>(0.13);
        QTest::newRow("title without a cost") << withCost << titleNoCost << std::optional<double>();
        QTest::newRow("no cost at all")
            << ScriptedServer::usage(10, 5) << titleNoCost << std::optional<double>();
    }
    void reportedCostGoesWithTheBooking()
    {
        QFETCH(QByteArray, usage);
        QFETCH(QByteArray, titleUsage);
        QFETCH(std::optional<double>, cents);
        m_streamReplies = {answer({ScriptedServer::delta("Hello"), usage})};
        // Starts from the usual title reply and replaces its usage, so the title itself stays
        // valid. No chat is selected, so the send creates one and asks for a title.
        QJsonObject t = QJsonDocument::fromJson(ScriptedServer::titleAnswer("A Title")).object();
        t.insert("usage", QJsonDocument::fromJson(titleUsage).object());
        m_titleReply = ScriptedServer::status(200, "OK", QJsonDocument(t).toJson());
        QVERIFY(sendAndBook("Hi"));
        QCOMPARE(m_meter.bookings.size(), 1);
        const UsageBooking b = m_meter.bookings.first();
        // Answer and title together: 10 + 3 and 5 + 2, whether or not a cost came with them.
        QCOMPARE(b.promptTokens, 13);
        QCOMPARE(b.completionTokens, 7);
        QCOMPARE(b.reportedCents.has_value(), cents.has_value());
        // Compared within a margin, because sums of decimal fractions are not exact in a double.
        if (cents)
            QVERIFY(qAbs(*b.reportedCents - *cents) < 1e-9);
    }

    // A server of one's own that answers wrongly: the answer ends with a message that says
    // what is wrong, and the prompt stays.
    void ownServerFailuresAreSaidInTheChat_data()
    {
        // %1 stands for the server's port, which is known only when the test runs. The three rows
        // are a refused key, an address without the endpoint, and a reply that succeeds by its
        // status but is no event stream.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong key") << 401 << QByteArray("{}") << QByteArray("application/json")
                                   << "The server at 127.0.0.1:%1 rejected the API key (401)";
        QTest::newRow("no chat endpoint")
            << 404 << QByteArray("404 page not found") << QByteArray("text/plain")
            << "The server at 127.0.0.1:%1 has no chat endpoint there (404): check the address "
               "in Settings (it usually ends in /v1)";
        QTest::newRow("a web page, not an event stream")
            << 200 << QByteArray("<html>Hello</html>") << QByteArray("text/html")
            << "The server at 127.0.0.1:%1 sent a malformed answer: is it an OpenAI-compatible "
               "server?";
    }
    void ownServerFailuresAreSaidInTheChat()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(QString, text);
        ChatCompletionsConfig config = m_service->config();
        // With serverRoot set, requests go to that address plus "/chat/completions", and the error
        // texts name its host and port instead of OpenRouter.
        config.apiKey.clear();
        config.serverRoot = QUrl(m_server->url().toString() + "/v1");
        m_service->setConfig(config);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        m_streamReplies = {ScriptedServer::status(status, "Status", body, type)};
        Message *failed = sendAndBook("Keep me");
        QVERIFY(failed);
        QCOMPARE(streamRequests().constLast().path, QByteArray("/v1/chat/completions"));
        QCOMPARE(m_view->answers.lastErrorText(), text.arg(m_server->url().port()));
        // Also kept on the message itself, so the reason stays with that answer when the
        // controller's last error is cleared by the next one.
        QCOMPARE(failed->endingDetail(), text.arg(m_server->url().port()));
        QCOMPARE(chat->sortedMessages().first()->content(), QStringLiteral("Keep me"));
    }

    void failureAfterTextBooksLikeAStop()
    {
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        // Written out by hand, because the reply has to break off inside the HTTP transfer, which
        // the helpers do not produce.
        ScriptedServer::Reply reply;
        reply.steps.append({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n"});
        const QByteArray body = ScriptedServer::sse({ScriptedServer::delta("abcde")});
        // The chunk header, in hex as chunked transfer requires, promises 50 bytes more than
        // follow. The client gets a whole event with "abcde" and then a transfer that ends too
        // soon.
        reply.steps.append({QByteArray::number(body.size() + 50, 16) + "\r\n" + body});
        m_streamReplies = {reply};
        Message *answer = sendAndBook("Hi");
        QVERIFY(answer);
        QCOMPARE(answer->content(), QStringLiteral("abcde"));
        // The text that did arrive is kept and booked by estimate: (5 + 3) / 4 = 2.
        QCOMPARE(m_meter.bookings.first().completionTokens, 2);
        QCOMPARE(m_view->answers.lastErrorMessageId(), answer->idText());
        QVERIFY(
            m_view->answers.lastErrorText().startsWith("The answer from OpenRouter was cut off"));
    }

    void everyPieceLandsBeforeBooking()
    {
        // Longer than the whole stream takes to arrive, so pieces are still waiting when it ends.
        // They have to be written into the message before the booking, or both the text and the
        // count would fall short.
        m_view->answers.setPieceDelay(120);
        AiChat *chat = addChat("Titled");
        m_view->chats.setSelectedChat(chat);
        QList<QByteArray> chunks;
        QString expected;
        for (int i = 0; i < 40; ++i) {
            chunks.append(ScriptedServer::delta(QString::number(i) + " "));
            expected += QString::number(i) + " ";
        }
        m_streamReplies = {answer(chunks)};
        QString atBooking;
        // Reads the content while the signal is being emitted. Looking at it after sendAndBook()
        // would not show a piece that landed just after the booking.
        connect(&m_view->answers, &AnswerController::answerBooked, this,
                [&](Message *m) { atBooking = m->content(); });
        Message *answer = sendAndBook("Count");
        QVERIFY(answer);
        QCOMPARE(atBooking, expected);
        // Ten numbers with one digit and thirty with two, a space after each: 20 + 90 = 110
        // characters, which gives 28.
        QCOMPARE(m_meter.bookings.first().completionTokens, quarter(expected.size()));
    }

    // Deleting other chats leaves the one being read open; deleting it leaves none selected.
    void deletingChatsKeepsTheChatBeingRead()
    {
        AiChat *a = addChat("A", 3);
        AiChat *b = addChat("B", 2);
        AiChat *c = addChat("C", 1);
        m_view->chats.setSelectedChat(b);
        auto *m = new Message(Message::Role::User, "in C", c);
        context()->insert(m);
        // Deletion goes by row, so the list has to be up to date before rows are named.
        m_view->chats.filteredChats()->refresh();
        QCOMPARE(m_view->chats.filteredChats()->as<AiChat>(), (QList<AiChat *>{c, b, a}));

        // Rows 0 and 2 are C and A; 7 and -1 are out of range and are ignored. The rows refer to
        // the list as it stood before the call: looked up one by one in a shrinking list, row 2
        // would be gone after the first deletion.
        m_view->chats.deleteChats({0, 2, 7, -1});
        QCOMPARE(m_view->chats.selectedChat(), b);
        // A chat takes its messages with it. The pointers can still be asked afterwards, as a
        // deleted record is marked and not freed at once.
        QVERIFY(c->isDeleted() && a->isDeleted() && m->isDeleted());
        QVERIFY(!b->isDeleted());
        QCOMPARE(m_view->chats.filteredChats()->as<AiChat>(), QList<AiChat *>{b});

        m_view->chats.deleteChats({0});
        QCOMPARE(m_view->chats.selectedChat(), nullptr);
        QVERIFY(b->isDeleted());
    }

    void searchFiltersCaseInsensitively()
    {
        AiChat *rust = addChat("Rust borrowing", 2);
        AiChat *nails = addChat("RUSTY nails", 1);
        addChat("Cooking", 0);
        RecordQuery *chats = m_view->chats.filteredChats();
        // Kept to check that a search changes the query in place. A view bound to filteredChats
        // would lose its list if the object were replaced.
        QObject *before = chats;
        m_view->chats.setSearchChat("rUsT");
        QCOMPARE(chats->as<AiChat>(), (QList<AiChat *>{nails, rust}));
        m_view->chats.setSearchChat("");
        QCOMPARE(chats->count(), 3);
        QCOMPARE(m_view->chats.filteredChats(), before);
    }

    // The title follows the selected chat's assistant live: selecting a chat, renaming the
    // assistant and taking it away each show at once, without another selection.
    void windowTitleFollowsTheAssistant()
    {
        auto *agent = new Agent("Coder", LanguageModelCatalog::builtIn().defaultModel(), QString());
        context()->insert(agent);
        AiChat *chat = addChat("With agent", 0, agent);
        AiChat *plain = addChat("Plain");
        QSignalSpy changed(&m_view->chats, &ChatListController::navigationWindowTitleChanged);
        QCOMPARE(m_view->chats.navigationWindowTitle(), QStringLiteral("Tavix"));
        m_view->chats.setSelectedChat(chat);
        QCOMPARE(m_view->chats.navigationWindowTitle(), QStringLiteral("Tavix | Coder"));
        agent->setName("Reviewer");
        QCOMPARE(m_view->chats.navigationWindowTitle(), QStringLiteral("Tavix | Reviewer"));
        chat->setAgent(nullptr);
        QCOMPARE(m_view->chats.navigationWindowTitle(), QStringLiteral("Tavix"));
        m_view->chats.setSelectedChat(plain);
        // The assistant no longer belongs to the selected chat, so its new name must not show.
        agent->setName("Ignored");
        QCOMPARE(m_view->chats.navigationWindowTitle(), QStringLiteral("Tavix"));
        // Select, rename and removal. The change to the plain chat and the last rename leave the
        // title as it was, so they send no signal.
        QCOMPARE(changed.size(), 3);
    }

    void drops_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("taken");
        // The rows show that the content decides: a PNG without an extension is taken, while text
        // named fake.png and an empty .jpg are not.
        QTest::newRow("png file") << "photo.png" << pngBytes() << true;
        QTest::newRow("png without extension") << "photo" << pngBytes() << true;
        QTest::newRow("text file") << "notes.txt" << QByteArray("just text\n") << false;
        QTest::newRow("text named like an image")
            << "fake.png" << QByteArray("just text\n") << false;
        QTest::newRow("empty file") << "empty.jpg" << QByteArray() << false;
    }
    void drops()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QFile file(dir.filePath(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before the drop so that the bytes are on disk when the composer reads the file.
        file.close();
        const QUrl url = QUrl::fromLocalFile(file.fileName());

        QMimeData mime;
        // The web address comes first, yet the local file decides. If the file is an image, it is
        // attached and the address adds nothing; if it is text, the drop is refused as a whole.
        mime.setUrls({QUrl("https://example.com/cat.png"), url});
        QCOMPARE(m_view->composer.onHandleDrop(&mime), taken);
        QCOMPARE(m_view->composer.onHandleDropData(content), taken);
        if (taken) {
            // One from the drop and one from the raw data, both holding the original bytes.
            QTRY_COMPARE(m_view->composer.imageCount(), 2);
            QCOMPARE(m_view->composer.imageAt(0), content);
            QCOMPARE(m_view->composer.imageAt(1), content);
            m_view->composer.removeImage(0);
            QCOMPARE(m_view->composer.imageCount(), 1);
        } else {
            // Gives an image attached late the chance to show up before the count is taken as
            // zero.
            QTest::qWait(20);
            QCOMPARE(m_view->composer.imageCount(), 0);
        }
    }

    // The chat window reaches the controller only from QML: its lists and records must convert.
    void usableFromQml()
    {
        auto *agent = new Agent("Coder", LanguageModelCatalog::builtIn().defaultModel(), QString());
        context()->insert(agent);
        // A minute older than "Drop me", so that one is row 0. act() deletes row 0 and then
        // selects the new row 0, which has to be this chat.
        AiChat *chat = addChat("Keep", 1, agent);
        addChat("Drop me", 0);
        m_view->chats.filteredChats()->refresh();
        QTemporaryDir dir;
        QFile file(dir.filePath("cat.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes());
        file.close();

        // Local to the test, so the engine and what it created are gone before cleanup() destroys
        // the controllers. setContextProperty() does not take ownership of them.
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("chats", &m_view->chats);
        engine.rootContext()->setContextProperty("composer", &m_view->composer);
        engine.rootContext()->setContextProperty("answers", &m_view->answers);
        QQmlComponent component(&engine);
        component.setData(controllerQml, QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVariant taken;
        // A QML function with untyped parameters takes and returns QVariant, so both sides are
        // passed as that. The second address in act() names a file that is not there; the drop
        // still counts as taken because of the first.
        QMetaObject::invokeMethod(root.get(), "act", Q_RETURN_ARG(QVariant, taken),
                                  Q_ARG(QVariant, QUrl::fromLocalFile(file.fileName())));
        QVERIFY(taken.toBool());
        // Read through the binding in the QML object, so this also shows that the list's count
        // sends its change signal.
        QTRY_COMPARE(root->property("rows").toInt(), 1);
        QCOMPARE(m_view->chats.selectedChat(), chat);
        QCOMPARE(m_view->composer.selectedAgent(), agent);
        QCOMPARE(root->property("loading").toString(), QString());
        QCOMPARE(root->property("title").toString(), QStringLiteral("Tavix | Coder"));
        QTRY_COMPARE(root->property("images").toInt(), 1);
    }

    void restartedConversationGoesOutInOrder()
    {
        // One reply per prompt. The restart below does not go through init(), so the counter runs
        // on and the fourth prompt gets the fourth reply.
        m_streamReplies = {answer({ScriptedServer::delta("Answer 1")}),
                           answer({ScriptedServer::delta("Answer 2")}),
                           answer({ScriptedServer::delta("Answer 3")}),
                           answer({ScriptedServer::delta("Answer 4")})};
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(sendAndBook(QStringLiteral("Prompt %1").arg(i)));
            // Without this wait the next prompt could fall into the reset delay and be ignored.
            QTRY_VERIFY(m_view->answers.isLoadingFor().isEmpty());
        }
        // Kept by id, because pointers to records do not outlive the store that is closed below.
        const QUuid chatId = m_view->chats.selectedChat()->id();

        // Quit and start again on the same store.
        const QString folder = m_container->path().section('/', 0, -2);
        // The controllers go before the store they point to. The client and the server carry on,
        // so the requests made before and after the restart stay in one list.
        m_view.reset();
        m_container.reset();
        QString error;
        m_container = StoreFile::open(folder, &error);
        QVERIFY2(m_container, qPrintable(error));
        m_view = std::make_unique<Controllers>(context(), m_service.get(), &m_meter, &m_images);
        m_view->answers.setPieceDelay(20);
        m_view->chats.setSelectedChat(static_cast<AiChat *>(context()->find(chatId)));
        QVERIFY(m_view->chats.selectedChat());
        QVERIFY(sendAndBook(QStringLiteral("Prompt 4")));

        // The last request must hold the whole conversation as it was read back from the store,
        // with prompts and answers in turn, though the new controllers have seen none of it
        // before.
        const QJsonArray sent = streamRequests().constLast().json().value("messages").toArray();
        QStringList turns;
        for (const QJsonValue &m : sent)
            turns.append(m["role"].toString() + ": " + m["content"][0]["text"].toString());
        turns.removeFirst(); // the system prompt
        QCOMPARE(turns, (QStringList{"user: Prompt 1", "assistant: Answer 1", "user: Prompt 2",
                                     "assistant: Answer 2", "user: Prompt 3", "assistant: Answer 3",
                                     "user: Prompt 4"}));
    }

    // Tries the three ways in, raw bytes, image data in a drop and a local file, with the same
    // image. Each must be refused and say so once.
    void oversizedImagesAreRefusedWithTheReason()
    {
        QSignalSpy refused(&m_view->composer, &ComposerController::attachmentRefused);
        QByteArray big = pngBytes();
        // Padding after a valid PNG brings it to one byte over the limit. It still starts as an
        // image, so the size alone is the reason to refuse it.
        big.append(QByteArray(AImage::maxDataBytes + 1 - big.size(), '\0'));
        QVERIFY(!m_view->composer.onHandleDropData(big));
        QMimeData mime;
        mime.setData("image/png", big);
        QVERIFY(!m_view->composer.onHandleDrop(&mime));

        QTemporaryDir dir;
        QFile file(dir.filePath("huge.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(big);
        file.close();
        QVERIFY(!m_view->composer.onHandleDropUrls({QUrl::fromLocalFile(file.fileName())}));

        QCOMPARE(refused.size(), 3);
        QCOMPARE(refused.at(0).at(0).toString(),
                 QStringLiteral("This image is 20.0 MB; images can be at most 20 MB."));
        // The third refusal is the file's: there the text can name it, while the first, for bare
        // data, says "This image". One byte over still rounds to 20.0 MB.
        QCOMPARE(refused.at(2).at(0).toString(),
                 QStringLiteral("“huge.png” is 20.0 MB; images can be at most 20 MB."));
        QTest::qWait(20);
        QCOMPARE(m_view->composer.imageCount(), 0);

        // The largest image allowed is taken.
        big.chop(1);
        QVERIFY(m_view->composer.onHandleDropData(big));
        QCOMPARE(m_view->composer.imageCount(), 1);
    }

    // The chat window accepts a drag when it enters only if ImageDrop::carriesImage says so,
    // and hands the drop to onHandleDrop: the two must agree, or a drag shows it may drop and
    // then nothing happens. Only an image over the size limit is let in and then refused.
    void dropRuleDecidesAtEntryWhatTheDropTakes_data()
    {
        // carries is the answer when the drag enters, taken is what onHandleDrop() returns, and
        // attached is whether an image ends up in the composer. The last two differ for a web
        // address that turns out to be no image, since it is fetched after the drop has returned.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("carries");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("attached");
        QTest::newRow("nothing") << "none" << false << false << false;
        QTest::newRow("png data") << "png" << true << true << true;
        QTest::newRow("jpeg data") << "jpeg" << true << true << true;
        QTest::newRow("decoded picture") << "picture" << true << true << true;
        QTest::newRow("local png file") << "png file" << true << true << true;
        QTest::newRow("image file after a remote address")
            << "remote, file" << true << true << true;
        QTest::newRow("plain text") << "text" << false << false << false;
        QTest::newRow("text under an image type") << "fake png" << false << false << false;
        QTest::newRow("text file named like an image")
            << "fake png file" << false << false << false;
        // A browser drags an image by its address; it is fetched, and attached if it is one.
        QTest::newRow("web image address") << "web" << true << true << true;
        QTest::newRow("web image address from Firefox") << "moz web" << true << true << true;
        QTest::newRow("web address of no image") << "web text" << true << true << false;
        QTest::newRow("web address over plain http") << "http" << false << false << false;
        QTest::newRow("web address beside a text file")
            << "web, text file" << false << false << false;
        QTest::newRow("missing file") << "missing file" << false << false << false;
        // The one row let in at entry but refused at the drop: the size is checked there, so the
        // user gets a reason and not just a drag that is turned away.
        QTest::newRow("image over the size limit") << "huge png" << true << false << false;
    }
    void dropRuleDecidesAtEntryWhatTheDropTakes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, carries);
        QFETCH(bool, taken);
        QFETCH(bool, attached);
        // The web rows fetch from the scripted server over plain http on this machine, which the
        // loader otherwise turns down; the "http" row, with an outside host, is still refused. The
        // switch is static, so it is set back at the end.
        RemoteImageLoader::setLoopbackAllowedForTests(true);
        ScriptedServer web([](const ScriptedServer::Request &request) {
            return request.path == "/cat.png"
                       ? ScriptedServer::status(200, "OK", pngBytes(), "image/png")
                       : ScriptedServer::status(200, "OK", "hello", "text/plain");
        });
        QTemporaryDir dir;
        // Writes a file into the test's folder and returns its address. The QFile is destroyed on
        // return, which flushes and closes it before the drop reads it.
        auto file = [&](const QByteArray &bytes, const char *name) {
            QFile out(dir.filePath(QLatin1String(name)));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            return QUrl::fromLocalFile(out.fileName());
        };
        const QByteArray png = pngBytes();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage::fromData(png).save(&buffer, "JPEG");
        QByteArray huge = png;
        huge.append(QByteArray(AImage::maxDataBytes + 1 - png.size(), '\0'));
        const QUrl remote("https://example.com/cat.png");

        QMimeData mime;
        if (kind == "png")
            mime.setData("image/png", png);
        else if (kind == "jpeg")
            mime.setData("image/jpeg", jpeg);
        else if (kind == "picture")
            mime.setImageData(QImage::fromData(png));
        else if (kind == "png file")
            mime.setUrls({file(png, "photo.png")});
        else if (kind == "remote, file")
            mime.setUrls({remote, file(png, "photo")});
        else if (kind == "text")
            mime.setText("hello");
        else if (kind == "fake png")
            mime.setData("image/png", "hello");
        else if (kind == "fake png file")
            mime.setUrls({file("hello", "fake.png")});
        else if (kind == "web")
            mime.setUrls({web.url().resolved(QUrl("/cat.png"))});
        else if (kind == "moz web") {
            // Firefox puts the address and the title on two lines of UTF-16 text. The bytes are
            // therefore taken straight from the string, two for each character.
            const QString moz = web.url().resolved(QUrl("/cat.png")).toString() + "\nA cat";
            mime.setData("text/x-moz-url",
                         QByteArray(reinterpret_cast<const char *>(moz.utf16()), moz.size() * 2));
        } else if (kind == "web text")
            mime.setUrls({web.url().resolved(QUrl("/notes"))});
        else if (kind == "http")
            mime.setUrls({QUrl("http://example.com/cat.png")});
        else if (kind == "web, text file")
            mime.setUrls({web.url().resolved(QUrl("/cat.png")), file("hello", "notes.txt")});
        else if (kind == "missing file")
            mime.setUrls({QUrl::fromLocalFile(dir.filePath("gone.png"))});
        else if (kind == "huge png")
            mime.setData("image/png", huge);

        QSignalSpy refused(&m_view->composer, &ComposerController::attachmentRefused);
        // Asked before the drop and on the same data, in the order a real drag goes.
        QCOMPARE(ImageDrop::carriesImage(&mime), carries);
        QCOMPARE(m_view->composer.onHandleDrop(&mime), taken);
        // A drop let in and then refused says why.
        QTRY_COMPARE(refused.size(), carries && !attached ? 1 : 0);
        // An image from the web comes after a fetch, so its count is polled. In the other rows a
        // refusal, if one was due, has already been waited for above.
        if (attached)
            QTRY_COMPARE(m_view->composer.imageCount(), 1);
        else
            QCOMPARE(m_view->composer.imageCount(), 0);
        RemoteImageLoader::setLoopbackAllowedForTests(false);
    }

    // A chat of `turns` earlier turns (a prompt and its answer, each about 300 tokens by the
    // request count), for a model the catalogue lists with `contextLength` (0: not known).
    AiChat *longChat(LanguageModelCatalog &catalog, qint64 contextLength, int turns)
    {
        LanguageModel model;
        model.id = model.apiName = model.displayName = QStringLiteral("test/small");
        model.contextLength = contextLength;
        // Shows up in the request as max_tokens, and is the room kept free for the answer when the
        // context is known.
        model.maxOutputTokens = 300;
        catalog.setListedModels({model}, QDateTime::currentDateTimeUtc());
        context()->setLanguageModels(&catalog);
        auto *agent = new Agent("Small", catalog.model(model.id), "Be brief.");
        context()->insert(agent);
        AiChat *chat = addChat("Long", 0, agent);
        // An hour back and a second apart, so the order by time is clear and the prompt sent later
        // is the newest.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (int i = 0; i < 2 * turns; ++i) {
            // Even numbers are prompts and odd ones answers, so turn n is messages 2n and 2n + 1.
            // Each text starts with its number, which lets a test see which were sent.
            auto *message = new Message(i % 2 ? Message::Role::Assistant : Message::Role::User,
                                        QStringLiteral("Turn %1. ").arg(i).repeated(100), chat);
            message->setCreatedAt(start.addSecs(i));
            context()->insert(message);
            chat->appendMessage(message);
        }
        m_view->chats.setSelectedChat(chat);
        return chat;
    }

    // The text of each message in a request, in order, the system prompt first. It reads the first
    // content part, which is enough for chats without images.
    static QStringList contents(const ScriptedServer::Request &request)
    {
        QStringList out;
        for (const QJsonValue &m : request.json().value("messages").toArray())
            out.append(m.toObject()
                           .value("content")
                           .toArray()
                           .first()
                           .toObject()
                           .value("text")
                           .toString());
        return out;
    }

    // Past the model's context, the oldest turns are left out whole, never the system prompt
    // or the newest prompt, and the answer says how many went; a chat that fits sends all.
    void longChatLeavesOutTheOldestTurnsToFitTheContext()
    {
        LanguageModelCatalog catalog;
        longChat(catalog, 2000, 12);
        m_streamReplies = {answer({ScriptedServer::delta("fine")})};
        Message *answered = sendAndBook("Newest question");
        QVERIFY(answered);
        QCOMPARE(answered->content(), QStringLiteral("fine"));
        const QStringList sent = contents(streamRequests().last());
        QCOMPARE(sent.first(), QStringLiteral("Be brief."));
        QCOMPARE(sent.last(), QStringLiteral("Newest question"));
        // Without the system prompt and the newest question, what remains comes in pairs. If 2
        // turns were sent, the loop below expects messages 24 - 4 = 20 up to 23, so the gap has to
        // be at the old end.
        const int turnsSent = int(sent.size() - 2) / 2;
        // Some turns must go and some must stay, otherwise the checks below would show nothing.
        QVERIFY2(turnsSent >= 1 && turnsSent < 12, qPrintable(QString::number(turnsSent)));
        // The newest turns, in order, each whole: a prompt with its answer.
        for (int i = 0; i < 2 * turnsSent; ++i)
            QVERIFY(
                sent.at(1 + i).startsWith(QStringLiteral("Turn %1. ").arg(24 - 2 * turnsSent + i)));
        qint64 tokens = 0;
        for (const QString &text : sent)
            tokens += ChatRequest::requestTokens(text);
        // The 300 tokens for the answer share the context with what is sent, so the messages may
        // take up 1700 at most.
        QVERIFY(tokens + 300 <= 2000);
        QCOMPARE(streamRequests().last().json().value("max_tokens").toInteger(), 300);
        // Looked up by the answer's id. The 25 are the 24 earlier messages and the new prompt; the
        // system prompt is in neither number, hence the size less one.
        QCOMPARE(m_view->answers.contextNotes().value(answered->idText()).toString(),
                 QStringLiteral("Earlier messages were left out to fit this model's context "
                                "(%1 of 25 sent)")
                     .arg(sent.size() - 1));
        QCOMPARE(m_view->answers.lastErrorText(), QString());

        // A short chat with the same model sends everything and says nothing.
        QTRY_COMPARE(m_view->answers.isLoadingFor(), QString());
        AiChat *shortChat = addChat("Short", 0, m_view->chats.selectedChat()->agent());
        m_view->chats.setSelectedChat(shortChat);
        Message *plain = sendAndBook("Hi");
        QVERIFY(plain);
        // The system prompt and "Hi".
        QCOMPARE(contents(streamRequests().last()).size(), 2);
        QVERIFY(!m_view->answers.contextNotes().contains(plain->idText()));
    }

    // A model whose context the catalogue does not know: the server's refusal is what shows
    // it. The request goes again with fewer turns (to the context the server named), and
    // after a few refusals the last one is explained.
    void serverRefusalForTheContextSendsFewerTurns_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("context named") << 1
                                       << QByteArray("This model's maximum context length is "
                                                     "1500 tokens. However, you requested 9000");
        QTest::newRow("context not named") << 2 << QByteArray("prompt is too long");
        QTest::newRow("refused every time") << 10 << QByteArray("prompt is too long");
    }
    void serverRefusalForTheContextSendsFewerTurns()
    {
        QFETCH(int, refusals);
        QFETCH(QByteArray, message);
        LanguageModelCatalog catalog;
        longChat(catalog, 0, 12);
        const ScriptedServer::Reply refusal = ScriptedServer::status(
            400, "Bad Request", "{\"error\":{\"message\":\"" + message + "\"}}");
        // The default reply from init() has to go, or it would be served first and the refusals
        // would come too late.
        m_streamReplies.clear();
        for (int i = 0; i < refusals; ++i)
            m_streamReplies.append(refusal);
        m_streamReplies.append(answer({ScriptedServer::delta("fine")}));
        Message *answered = sendAndBook("Newest question");
        QVERIFY(answered);
        const QList<ScriptedServer::Request> requests = streamRequests();
        // At most three tries after the first: one refusal makes 2 requests, two make 3, and ten
        // make 4, the last of them refused as well.
        QCOMPARE(requests.size(), std::min(refusals, 3) + 1);
        // The system prompt, 24 earlier messages and the new prompt. With no known context there
        // is nothing to fit them to yet.
        QCOMPARE(contents(requests.first()).size(), 26); // everything, the first time
        for (int i = 1; i < requests.size(); ++i) {
            const QStringList sent = contents(requests.at(i));
            // Each try has to be shorter than the one before, or the same refusal would just come
            // back.
            QVERIFY(sent.size() < contents(requests.at(i - 1)).size());
            QCOMPARE(sent.first(), QStringLiteral("Be brief."));
            QCOMPARE(sent.last(), QStringLiteral("Newest question"));
        }
        // Up to three refusals leave a try for the reply that succeeds; beyond that the answer
        // stays empty and the error says why.
        if (refusals <= 3) {
            QCOMPARE(answered->content(), QStringLiteral("fine"));
            QCOMPARE(m_view->answers.lastErrorText(), QString());
            QVERIFY(m_view->answers.contextNotes()
                        .value(answered->idText())
                        .toString()
                        .startsWith(QStringLiteral("Earlier messages were left out")));
        } else {
            QCOMPARE(answered->content(), QString());
            QVERIFY2(m_view->answers.lastErrorText().startsWith(
                         QStringLiteral("This chat is longer than the model's context")),
                     qPrintable(m_view->answers.lastErrorText()));
        }
        // This row's refusal names 1500 tokens, so a single retry has to fit that figure and not
        // merely be shorter.
        if (refusals == 1) {
            qint64 tokens = 0;
            for (const QString &text : contents(requests.last()))
                tokens += ChatRequest::requestTokens(text);
            QVERIFY(tokens <= 1500);
        }
    }

    void imageDataInTheDropIsTakenUnchanged()
    {
        QMimeData text;
        text.setText("hello");
        QVERIFY(!m_view->composer.onHandleDrop(&text));
        QMimeData image;
        const QByteArray png = pngBytes();
        image.setData("image/png", png);
        QVERIFY(m_view->composer.onHandleDrop(&image));
        // The very bytes that were dropped: the image is not decoded and encoded again. The
        // refused text before it left nothing behind.
        QCOMPARE(m_view->composer.imagesData(), QList<QByteArray>{png});
    }
};

QTEST_MAIN(TestChatController)
#include "tst_chatcontroller.moc"

/*
 * Drives the chat client against a scripted local server and checks both directions: the JSON
 * request it builds from a chat, and the text, usage and completion callbacks it makes from the
 * bytes sent back. A test sets up a Conversation, gives the server a handler that returns a
 * scripted reply, starts a stream and lets a StreamRecorder log the callbacks in order. The server
 * and the client are fields built anew before each test, so a handler or a special configuration
 * lasts for one run. Further tests cover cancelling, the two timeouts, title requests, and where
 * the key and the URL are read from.
 */
#include "StreamRecorder.h"
#include "support/ScriptedServer.h"

#include "chat/ChatCompletionsClient.h"
#include "chat/ChatRequest.h"
#include "core/AppInfo.h"
#include "core/LanguageModelCatalog.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Message.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Sent as the bearer token by the default configuration. The broken-stream test also searches
// error texts for it, so it has to be a string that would not turn up there by chance.
const QString testKey = QStringLiteral("sk-or-test-0123456789abcdef");

// A conversation held in memory, its messages a second apart in the given order.
struct Conversation {
    // Owned here and null for a chat without an agent, which is how the tests reach the default
    // assistant.
    std::unique_ptr<Agent> agent;
    std::unique_ptr<AiChat> chat;
    QList<Message *> messages;
    // A fixed start in UTC keeps the message times, and so their order, independent of the
    // machine's clock and time zone.
    QDateTime clock = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);

    // Takes ownership of the agent. The chat is made in the body and not in the initialiser list
    // because clock is declared after chat and would not be set yet.
    explicit Conversation(Agent *a = nullptr) : agent(a)
    {
        chat = std::make_unique<AiChat>(QStringLiteral("Chat"), clock);
        chat->setAgent(a);
    }
    ~Conversation()
    {
        // The agent is detached and the messages deleted while the chat still exists, since the
        // members are destroyed only after this body has run.
        chat->setAgent(nullptr);
        qDeleteAll(messages);
    }
    // The clock moves before it is read, so the first message is stamped 09:00:01 and the second
    // 09:00:02. Images are created in list order with the message as their second argument. The
    // returned pointer stays owned by the conversation.
    Message *add(Message::Role role, const QString &content, const QList<QByteArray> &images = {})
    {
        auto *m = new Message(role, content, chat.get());
        clock = clock.addSecs(1);
        m->setCreatedAt(clock);
        for (const QByteArray &data : images)
            new AImage(data, m);
        messages.append(m);
        return m;
    }
};

QJsonObject textPart(const QString &text)
{
    return {{"type", "text"}, {"text", text}};
}
// Content is an array even for a single part, and it holds exactly one. Comparing with this object
// therefore also checks that text and images were not merged into one message.
QJsonObject message(const QString &role, const QJsonObject &part)
{
    return {{"role", role}, {"content", QJsonArray{part}}};
}
} // namespace

// Long on purpose: independent cases, one per behaviour of the client, on one scripted server.
class TestChatCompletionsClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> m_server;
    // Tests that need another timeout, URL or key replace this client before they stream. Being
    // declared after the server, it is also destroyed before it.
    std::unique_ptr<ChatCompletionsClient> m_service;

    // Reads the server's URL, so the server must exist first. The content timeout keeps its
    // default here, and tests that depend on it set it themselves.
    ChatCompletionsConfig config(int idleMs = 5000) const
    {
        ChatCompletionsConfig c;
        c.apiKey = testKey;
        c.baseUrl = m_server->url();
        c.idleTimeoutMs = idleMs;
        return c;
    }

    // Streams the chat's answer and waits for its end.
    void stream(AiChat *chat, bool webSearch, StreamRecorder &recorder)
    {
        // The task is held in a local so that the handle lives until the stream has ended. The
        // wait runs the event loop, and if it fails it returns from this helper only, not from the
        // calling test.
        auto task = m_service->streamAnswer(chat, webSearch, recorder.chunk(), recorder.usage(),
                                            recorder.complete());
        QTRY_VERIFY(recorder.isDone());
    }

    // Replaces whatever handler was set with one that ends the stream at once, since only the
    // request matters here. The body is read after the stream is done, when the request has surely
    // arrived.
    QJsonObject sentBody(AiChat *chat, bool webSearch)
    {
        m_server->setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::events("data: [DONE]\n\n");
        });
        StreamRecorder recorder;
        stream(chat, webSearch, recorder);
        return m_server->requests().last().json();
    }

private slots:
    void init()
    {
        // The server comes first because config() asks it for its URL.
        m_server = std::make_unique<ScriptedServer>([](const ScriptedServer::Request &) {
            return ScriptedServer::events("data: [DONE]\n\n");
        });
        m_service = std::make_unique<ChatCompletionsClient>(config());
    }
    void cleanup()
    {
        // The client goes before the server, so it never outlives the address it was configured
        // with.
        m_service.reset();
        m_server.reset();
    }

    void defaultAssistantWithWebSearch()
    {
        Conversation c;
        c.add(Message::Role::User, QStringLiteral("Hi"));
        // An empty assistant message at the end stands for the answer about to be streamed. The
        // expected messages below have no entry for it.
        c.add(Message::Role::Assistant, QString());
        const QJsonObject body = sentBody(c.chat.get(), true);

        const auto request = m_server->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/v1/chat/completions"));
        QCOMPARE(request.headers.value("authorization"), "Bearer " + testKey.toUtf8());
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));

        // QJsonObject returns its keys sorted, so the list is alphabetical. Comparing the whole
        // list makes the test fail on an added field as well as on a missing one.
        QCOMPARE(QStringList(body.keys()),
                 (QStringList{"max_tokens", "messages", "models", "route", "stream",
                              "stream_options", "temperature"}));
        // The default assistant's built-in model lists no limit of its own.
        QCOMPARE(body.value("max_tokens").toInteger(), LanguageModel::unknownModelTokens);
        QCOMPARE(body.value("stream"), QJsonValue(true));
        QCOMPARE(body.value("stream_options"), QJsonValue(QJsonObject{{"include_usage", true}}));
        // Web search shows only as the ":online" suffix on the model id; there is no separate
        // field for it in the key list above.
        QCOMPARE(body.value("models"), QJsonValue(QJsonArray{"openai/gpt-4o:online"}));
        QCOMPARE(body.value("route"), QJsonValue("fallback"));
        QCOMPARE(body.value("temperature").toDouble(), 0.5);
        const QJsonArray expected{message("system", textPart(ChatRequest::defaultSystemPrompt())),
                                  message("user", textPart("Hi"))};
        QCOMPARE(body.value("messages").toArray(), expected);
    }

    void systemPromptChoice_data()
    {
        QTest::addColumn<QString>("assistantPrompt");
        QTest::addColumn<QString>("sent");
        QTest::newRow("empty gives the default") << QString() << ChatRequest::defaultSystemPrompt();
        // The prompt is not trimmed before it is tested for emptiness, so one space counts as a
        // prompt and replaces the default.
        QTest::newRow("single space is sent as is") << QStringLiteral(" ") << QStringLiteral(" ");
        QTest::newRow("own prompt") << QStringLiteral("Be brief.") << QStringLiteral("Be brief.");
    }
    void systemPromptChoice()
    {
        QFETCH(QString, assistantPrompt);
        QFETCH(QString, sent);
        Conversation c(new Agent(QStringLiteral("A"),
                                 LanguageModelCatalog::builtIn().model("gpt41"), assistantPrompt));
        c.add(Message::Role::User, QStringLiteral("Hi"));
        const QJsonObject body = sentBody(c.chat.get(), false);
        QCOMPARE(body.value("messages").toArray().first(),
                 QJsonValue(message("system", textPart(sent))));
        // The same kind of request without web search carries the bare model id, with no suffix.
        QCOMPARE(body.value("models"), QJsonValue(QJsonArray{"openai/gpt-4.1"}));
    }

    // Pins the layout of the default prompt, where an edit or an editor's clean-up could change
    // what is sent without any other test noticing.
    void defaultSystemPromptShape()
    {
        const QStringList lines = ChatRequest::defaultSystemPrompt().split('\n');
        QCOMPARE(lines.size(), 11);
        // Of the eleven lines, the one at index 9 is blank and each of the others is indented by
        // four spaces.
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(i == 9 ? lines[i].isEmpty() : lines[i].startsWith("    "),
                     qPrintable(lines[i]));
        const QString base = QString::fromUtf8(AppInfo::latexServiceBase);
        // The service base comes from AppInfo, so the prompt has to follow when that constant
        // changes. The backslashes belong to the prompt's text.
        QVERIFY(lines[2].contains("\"" + base + "png.image?\\large\\fg{white}\\\""));
        // Both endings include a trailing space, which would be lost if trailing whitespace were
        // stripped from the prompt's source.
        QVERIFY(lines[1].endsWith("], ") && lines[7].endsWith("SHOULD BE "));
    }

    void imagesGoOutBeforeTheirTextOnePerMessage()
    {
        Conversation c;
        // The lengths are byte counts: eight bytes of PNG signature plus "-one" make 12, and three
        // JPEG bytes plus "-two" make 7. The different tails let the loop below tell which image
        // came first.
        const QByteArray png("\x89PNG\r\n\x1a\n-one", 12);
        const QByteArray jpeg("\xff\xd8\xff-two", 7);
        c.add(Message::Role::User, QStringLiteral("What is this?"), {png, jpeg});
        c.add(Message::Role::Assistant, QString());
        const QJsonArray messages = sentBody(c.chat.get(), false).value("messages").toArray();
        // One system message, two image messages and one text message. The empty assistant message
        // adds nothing.
        QCOMPARE(messages.size(), 4);
        for (int i = 1; i <= 2; ++i) {
            const QByteArray data = i == 1 ? png : jpeg;
            // The data URL has the same prefix for both images, whatever their bytes are; only the
            // base64 part differs.
            const QJsonObject part{
                {"type", "image_url"},
                {"image_url", QJsonObject{{"url", "data:image/jpeg;base64," +
                                                      QString::fromLatin1(data.toBase64())},
                                          {"detail", "high"}}}};
            QCOMPARE(messages[i], QJsonValue(message("user", part)));
        }
        QCOMPARE(messages[3], QJsonValue(message("user", textPart("What is this?"))));
    }

    void everyTurnGoesOutWithItsStoredRole()
    {
        Conversation c;
        c.add(Message::Role::User, QStringLiteral("one"));
        c.add(Message::Role::Assistant, QStringLiteral("answer"));
        c.add(Message::Role::User, QStringLiteral("two"));
        c.add(Message::Role::Assistant, QString());
        // Four stored messages give four sent ones: the system prompt is put in front and the
        // empty answer at the end is dropped. The filled assistant message in the middle stays.
        const QJsonArray messages = sentBody(c.chat.get(), false).value("messages").toArray();
        QStringList roles, texts;
        for (const QJsonValue &m : messages) {
            roles.append(m["role"].toString());
            texts.append(m["content"][0]["text"].toString());
        }
        QCOMPARE(roles, (QStringList{"system", "user", "assistant", "user"}));
        // The first text is the system prompt, which other tests check, so it is skipped.
        QCOMPARE(texts.mid(1), (QStringList{"one", "answer", "two"}));
    }

    void reasoningModelStillSendsTemperature()
    {
        auto *agent = new Agent(QStringLiteral("Thinker"),
                                LanguageModelCatalog::builtIn().model("o1"), QString());
        // A value other than the 0.5 sent for a chat without an agent, so a match proves that it
        // came from this agent.
        agent->setTemperature(1.2);
        Conversation c(agent);
        c.add(Message::Role::User, QStringLiteral("Prove it"));
        const QJsonObject body = sentBody(c.chat.get(), true);
        QCOMPARE(body.value("models"), QJsonValue(QJsonArray{"openai/o1:online"}));
        QCOMPARE(body.value("temperature").toDouble(), 1.2);
    }

    // The rows vary how the same bytes are cut up: piece is the number of bytes sent at a time,
    // with 0 for no splitting, and pauseMs is the wait between pieces.
    void piecesAndUsageAtAnySplit_data()
    {
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("whole") << 0 << 0;
        // Cutting after each byte separates every CR from its LF and falls inside the UTF-8
        // sequences of "ö" and the emoji. Decoding each piece on its own would damage those
        // characters.
        QTest::newRow("1 byte") << 1 << 0;
        QTest::newRow("7 bytes, pauses") << 7 << 2;
        QTest::newRow("50 bytes, pauses") << 50 << 5;
    }
    void piecesAndUsageAtAnySplit()
    {
        QFETCH(int, piece);
        QFETCH(int, pauseMs);
        // Starts with a comment line that must produce no callback and uses CRLF throughout. The
        // replace applies only to the generated events, so the opening line writes its own CRLF.
        // The final [DONE] has no line ending, and the stream must still count as finished.
        const QByteArray body =
            ": OPENROUTER PROCESSING\r\n\r\n" +
            ScriptedServer::sse({ScriptedServer::delta("Hel"), ScriptedServer::delta("lo, "),
                                 ScriptedServer::delta("wörld 😀"), ScriptedServer::usage(12, 5)})
                .replace("\n", "\r\n") +
            "data: [DONE]";
        m_server->setHandler([&](const ScriptedServer::Request &) {
            return ScriptedServer::events(body, piece, pauseMs);
        });
        Conversation c;
        c.add(Message::Role::User, QStringLiteral("Hi"));
        StreamRecorder recorder;
        stream(c.chat.get(), false, recorder);
        // Each delta gives one chunk however the bytes arrived, usage follows the text, and
        // completion comes last. Nothing after "complete:" means there was no error.
        QCOMPARE(recorder.log(), (QStringList{"chunk:Hel", "chunk:lo, ", "chunk:wörld 😀",
                                              "usage:12/5", "complete:"}));
        QVERIFY(recorder.onMainThread());
    }

    void missingUsageCountsAreZero()
    {
        // The first event has no prompt count, which is reported as 0 and gives "0/4". Its empty
        // choices are accepted, and the second event, whose delta has a role but no content,
        // produces no chunk.
        m_server->setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::events(ScriptedServer::sse(
                {"{\"choices\":[],\"usage\":{\"completion_tokens\":4}}",
                 "{\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}", "[DONE]"}));
        });
        Conversation c;
        StreamRecorder recorder;
        stream(c.chat.get(), false, recorder);
        QCOMPARE(recorder.log(), (QStringList{"usage:0/4", "complete:"}));
    }

    void cancelAfterUsageReportsItAgain()
    {
        ScriptedServer::Reply reply = ScriptedServer::events(
            ScriptedServer::sse({ScriptedServer::delta("partial"), ScriptedServer::usage(7, 2)}));
        // Holding the connection open leaves the cancel as the only thing that ends this stream
        // soon.
        reply.close = false; // the model keeps thinking
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation c;
        StreamRecorder recorder;
        auto task = m_service->streamAnswer(c.chat.get(), false, recorder.chunk(), recorder.usage(),
                                            recorder.complete());
        // Two entries mean that the chunk and the usage have both been delivered, so the cancel
        // surely falls after the usage.
        QTRY_COMPARE(recorder.log().size(), 2);
        task->cancel();
        QTRY_VERIFY(recorder.isDone());
        // Cancelling repeats the last known counts just before completion. A receiver that added
        // up each usage call would count these tokens twice, so it has to take the latest value
        // instead.
        QCOMPARE(recorder.log(), (QStringList{"chunk:partial", "usage:7/2", "usage:7/2",
                                              "complete:The answer was stopped"}));
        QVERIFY(recorder.error()->isCancellation());
        // Leaves time for a second completion to show up before they are counted.
        QTest::qWait(50);
        QCOMPARE(recorder.completions(), 1);
    }

    // A Stop ends a stream that waits for bytes, or whose request has not gone out yet, once.
    void cancelEndsAWaitingStreamOnce_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("waiting for bytes") << false;
        QTest::newRow("before the request") << true;
    }
    // Both rows expect one completion that carries a cancellation, delivered on the main thread.
    // They differ in whether any text arrived first.
    void cancelEndsAWaitingStreamOnce()
    {
        QFETCH(bool, beforeStart);
        ScriptedServer::Reply reply =
            ScriptedServer::events(ScriptedServer::sse({ScriptedServer::delta("first")}));
        reply.close = false; // and then nothing
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation c;
        StreamRecorder recorder;
        auto task = m_service->streamAnswer(c.chat.get(), false, recorder.chunk(), recorder.usage(),
                                            recorder.complete());
        // Without this wait the cancel follows streamAnswer() directly, with no turn of the event
        // loop in between. That is the case where the request has not gone out.
        if (!beforeStart)
            QTRY_COMPARE(recorder.text(), QStringLiteral("first"));
        task->cancel();
        // The second cancel must have no effect, and the completion count below would show it.
        task->cancel();
        QTRY_VERIFY(recorder.isDone());
        QVERIFY(recorder.error()->isCancellation());
        QVERIFY(recorder.onMainThread());
        QTest::qWait(50);
        QCOMPARE(recorder.completions(), 1);
        QCOMPARE(recorder.text(), beforeStart ? QString() : QStringLiteral("first"));
    }

    void cancelledStreamDeliversNoMoreText()
    {
        ScriptedServer::Reply reply =
            ScriptedServer::events(ScriptedServer::sse({ScriptedServer::delta("first")}));
        // The rest of the answer is held back for 300 ms, so the cancel lands between the two
        // pieces. Neither "late" nor the normal end may reach the recorder afterwards.
        reply.steps.append({ScriptedServer::sse({ScriptedServer::delta("late"),
                                                 ScriptedServer::usage(3, 1), "[DONE]"}),
                            300});
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation c;
        StreamRecorder recorder;
        auto task = m_service->streamAnswer(c.chat.get(), false, recorder.chunk(), recorder.usage(),
                                            recorder.complete());
        QTRY_COMPARE(recorder.text(), QStringLiteral("first"));
        task->cancel();
        QTRY_VERIFY(recorder.isDone());
        QCOMPARE(recorder.text(), QStringLiteral("first"));
        QVERIFY(recorder.error()->isCancellation());
    }

    // The kind is stored as an int so that it fits a plain test column. An empty expected text
    // means that the wording is not checked, and received is the answer text that must survive the
    // failure.
    void brokenStreamsEndWithAnErrorAndKeepTheirText_data()
    {
        QTest::addColumn<QByteArray>("head"); // response head, or empty for an SSE 200
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("received");

        // Rows that begin with this event check that text delivered before the failure is kept.
        const QByteArray hello = ScriptedServer::sse({ScriptedServer::delta("Hello")});
        using K = ChatCompletionsError::Kind;
        // The broken JSON sits in an event that was ended properly, so this is a decoding error.
        // The same kind of fragment without its line ending counts as a cut-off answer further
        // down.
        QTest::newRow("chunk is not JSON")
            << QByteArray() << hello + "data: {\"choices\": [\n\n"
            << int(K::Decoding) << "OpenRouter sent a malformed answer"
            << "Hello";
        // This is valid JSON but not an object, and it is treated like malformed JSON.
        QTest::newRow("chunk is a JSON array")
            << QByteArray() << hello + "data: [1,2]\n\n"
            << int(K::Decoding) << "OpenRouter sent a malformed answer"
            << "Hello";
        // An error event inside a 200 response gives the Server kind and quotes the provider's
        // message. Failures shown by the status code give the Http kind.
        QTest::newRow("error object in the stream")
            << QByteArray()
            << hello +
                   "data: {\"error\":{\"code\":502,\"message\":\"Provider returned error\"}}\n\n"
            << int(K::Server) << "OpenRouter reported an error: Provider returned error"
            << "Hello";
        // For 401, 402 and 429 the text depends on the status alone, and the server's own message
        // is not shown.
        QTest::newRow("401 with error body")
            << QByteArray("HTTP/1.1 401 Unauthorized")
            << QByteArray("{\"error\":{\"message\":\"No auth credentials found\",\"code\":401}}")
            << int(K::Http) << "OpenRouter rejected the API key (401)"
            << "";
        QTest::newRow("402") << QByteArray("HTTP/1.1 402 Payment Required")
                             << QByteArray("{\"error\":{\"message\":\"Insufficient credits\"}}")
                             << int(K::Http) << "The OpenRouter account is out of credits (402)"
                             << "";
        // The body is not JSON here, so the error must be built without parsing it.
        QTest::newRow("429") << QByteArray("HTTP/1.1 429 Too Many Requests") << QByteArray("slow")
                             << int(K::Http) << "OpenRouter is rate-limiting requests (429)"
                             << "";
        // Past the model's context, in the words of OpenAI-style servers and of llama.cpp.
        QTest::newRow("400 past the context")
            << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("{\"error\":{\"message\":\"This model's maximum context length is "
                          "8192 tokens.\",\"code\":\"context_length_exceeded\"}}")
            << int(K::Http)
            << "This chat is longer than the model's context: OpenRouter could not take it all. "
               "Start a new chat, or choose a model with a longer context (This model's maximum "
               "context length is 8192 tokens.)"
            << "";
        // The same explanation as for the 400 above, although this error came inside the stream
        // and only its message tells the cause. The server's own words follow in parentheses.
        QTest::newRow("error in the stream past the context")
            << QByteArray()
            << QByteArray("data: {\"error\":{\"code\":400,\"message\":\"the request exceeds "
                          "the available context size, try increasing it\"}}\n\n")
            << int(K::Server)
            << "This chat is longer than the model's context: OpenRouter could not take it all. "
               "Start a new chat, or choose a model with a longer context (the request exceeds "
               "the available context size, try increasing it)"
            << "";
        // The server's message is quoted for a 500, so a key repeated in it has to be masked
        // first: it appears as "[key]".
        QTest::newRow("500 echoing the key")
            << QByteArray("HTTP/1.1 500 Internal Server Error")
            << ("{\"error\":{\"message\":\"bad key " + testKey.toUtf8() + "\"}}") << int(K::Http)
            << "OpenRouter answered with an error (500): bad key [key]"
            << "";
        QTest::newRow("connection cut mid-stream")
            << QByteArray("chunked") << hello + "data: {\"choi" << int(K::Incomplete) << ""
            << "Hello";
        // The connection closes normally, but the last line has no ending. The text names this
        // case apart from a close between events.
        QTest::newRow("clean close in the middle of a line")
            << QByteArray() << hello + "data: {\"choi" << int(K::Incomplete)
            << "The answer from OpenRouter was cut off: the connection closed in the middle of "
               "an event"
            << "Hello";
        // The mark must not hide the first event: "Hello" still arrives. The row ends in an error
        // only because no [DONE] follows.
        QTest::newRow("byte order mark before the first event")
            << QByteArray() << "\xEF\xBB\xBF" + hello << int(K::Incomplete)
            << "The answer from OpenRouter was cut off"
            << "Hello";
        // Complete events are not enough. Only [DONE] marks the end of an answer, so a close
        // without it is reported as a cut-off.
        QTest::newRow("clean close without [DONE]") << QByteArray() << hello << int(K::Incomplete)
                                                    << "The answer from OpenRouter was cut off"
                                                    << "Hello";
        // The body has no event lines, so the error object in it is not read and its message does
        // not appear in the text.
        QTest::newRow("200 that is not an event stream")
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("{\"error\":{\"message\":\"x\"}}")
            << int(K::Incomplete) << "The answer from OpenRouter was cut off"
            << "";
    }
    void brokenStreamsEndWithAnErrorAndKeepTheirText()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, received);
        m_server->setHandler([&](const ScriptedServer::Request &) {
            // Stream bodies go out nine bytes at a time, so these failures are also met across
            // split lines.
            if (head.isEmpty())
                return ScriptedServer::events(body, 9);
            // "chunked" is a marker and not a real response head. It selects the reply that breaks
            // off inside a chunk.
            if (head == "chunked") {
                ScriptedServer::Reply r;
                r.steps.append({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n"});
                // The chunk size, in hexadecimal, promises 100 bytes more than are sent. A body of
                // 60 bytes would be announced as 160, written "a0", so the close leaves the
                // transfer unfinished.
                r.steps.append({QByteArray::number(body.size() + 100, 16) + "\r\n" + body});
                return r;
            }
            ScriptedServer::Reply r;
            // The length matches the body exactly, so the response itself is complete and the
            // error comes from its status or its content.
            r.steps.append({head + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                            body});
            return r;
        });
        Conversation c;
        StreamRecorder recorder;
        stream(c.chat.get(), false, recorder);
        QCOMPARE(recorder.completions(), 1);
        // Ends the test when there is no error, which protects the dereferences that follow.
        QVERIFY(recorder.error().has_value());
        QCOMPARE(int(recorder.error()->kind), kind);
        if (!text.isEmpty())
            QCOMPARE(recorder.error()->text(), text);
        // Checked for each row, not only for the one whose server repeats the key.
        QVERIFY(!recorder.error()->text().contains(testKey));
        QCOMPARE(recorder.text(), received);
    }

    void silentServerTimesOut()
    {
        m_service = std::make_unique<ChatCompletionsClient>(config(150));
        ScriptedServer::Reply reply =
            ScriptedServer::events(ScriptedServer::sse({ScriptedServer::delta("so far")}));
        // With the connection left open, silence is what ends the stream, and not a close.
        reply.close = false;
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation c;
        StreamRecorder recorder;
        stream(c.chat.get(), false, recorder);
        QCOMPARE(recorder.error()->kind, ChatCompletionsError::Kind::Timeout);
        QCOMPARE(recorder.error()->text(), QStringLiteral("OpenRouter did not answer in time"));
        QCOMPARE(recorder.text(), QStringLiteral("so far"));
    }

    // Each piece pushes both timeouts back: an answer that keeps coming is never cut off,
    // however long it takes in all.
    void aSteadyStreamOutlastsItsTimeouts()
    {
        // Both limits are set to 150 ms, so the test fails if either one measures the whole answer
        // and not the time since the last piece.
        ChatCompletionsConfig c = config(150);
        c.contentTimeoutMs = 150;
        m_service = std::make_unique<ChatCompletionsClient>(c);
        ScriptedServer::Reply reply = ScriptedServer::events({});
        QString expected;
        // Twelve pieces and the final [DONE] come 60 ms apart, about 780 ms in all. That is more
        // than five times either limit, while each gap stays well below it.
        for (int i = 0; i < 12; ++i) {
            const QString piece = QStringLiteral("piece %1 ").arg(i);
            reply.steps.append({"data: " + ScriptedServer::delta(piece) + "\n\n", 60});
            expected += piece;
        }
        reply.steps.append({"data: [DONE]\n\n", 60});
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation conversation;
        StreamRecorder recorder;
        stream(conversation.chat.get(), false, recorder);
        // The message checks for an error before reading its text, since there is none when the
        // test passes.
        QVERIFY2(!recorder.error(), qPrintable(recorder.error() ? recorder.error()->text() : ""));
        QCOMPARE(recorder.text(), expected);
    }

    void keepAlivesAloneEndTheRequest()
    {
        ChatCompletionsConfig c = config();
        // Much shorter than the idle limit of 5000 ms, so when the stream ends it is clear which
        // of the two ended it.
        c.contentTimeoutMs = 400;
        m_service = std::make_unique<ChatCompletionsClient>(c);
        ScriptedServer::Reply reply =
            ScriptedServer::events(ScriptedServer::sse({ScriptedServer::delta("so far")}));
        // A comment line every 30 ms, for up to 6 seconds, keeps the connection from ever being
        // idle. Such lines must not push back the content timeout, which only answer text may do.
        for (int i = 0; i < 200; ++i)
            reply.steps.append({": OPENROUTER PROCESSING\n\n", 30});
        m_server->setHandler([&](const ScriptedServer::Request &) { return reply; });
        Conversation conversation;
        StreamRecorder recorder;
        stream(conversation.chat.get(), false, recorder);
        QCOMPARE(recorder.error()->kind, ChatCompletionsError::Kind::Timeout);
        // A limit of 400 ms is worded as "1 second", not as 0 seconds.
        QCOMPARE(recorder.error()->text(),
                 QStringLiteral("OpenRouter did not answer in time: no answer text came for 1 "
                                "second, so the request was ended"));
        QCOMPARE(recorder.text(), QStringLiteral("so far"));
        // The text is built directly here, as waiting for it would take too long. 300000 ms is
        // given in minutes, and with the plural.
        QCOMPARE(ChatCompletionsError::noContentFor(5 * 60 * 1000).text(),
                 QStringLiteral("OpenRouter did not answer in time: no answer text came for 5 "
                                "minutes, so the request was ended"));
    }

    void unreachableServerIsANetworkError()
    {
        ChatCompletionsConfig c = config();
        // Relies on nothing listening on port 1 of the local machine, so that the connection is
        // refused.
        c.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:1"));
        m_service = std::make_unique<ChatCompletionsClient>(c);
        Conversation conversation;
        StreamRecorder recorder;
        stream(conversation.chat.get(), false, recorder);
        QCOMPARE(recorder.error()->kind, ChatCompletionsError::Kind::Network);
        // Only the beginning is compared, which leaves the wording of the network failure's
        // details open.
        QVERIFY(recorder.error()->text().startsWith("Could not reach OpenRouter"));
    }

    // A missing key is reported through the completion callback like other failures, and it is
    // found before anything is sent.
    void missingKeyIsReportedAsAFailure()
    {
        ChatCompletionsConfig c = config();
        c.apiKey.clear();
        m_service = std::make_unique<ChatCompletionsClient>(c);
        Conversation conversation;
        StreamRecorder recorder;
        stream(conversation.chat.get(), false, recorder);
        QCOMPARE(recorder.error()->kind, ChatCompletionsError::Kind::NotConfigured);
        QVERIFY(m_server->requests().isEmpty());
        // result() blocks, and nothing runs this thread's event loop meanwhile, so the future has
        // to finish without it. The empty usage callback must be accepted too.
        QVERIFY(!m_service->generateTitle("x", {}).result().has_value());
    }

    // Each response is the raw bytes of a whole HTTP reply, taken from the first step that
    // status() builds. An invalid title means that no title is returned, and an empty usage means
    // that the callback is not called.
    void titles_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QString>("usage");
        QTest::newRow("trimmed") << ScriptedServer::status(
                                        200, "OK",
                                        ScriptedServer::titleAnswer("  Three Word Title\n", 40, 4))
                                        .steps[0]
                                        .bytes
                                 << QVariant("Three Word Title") << "40/4";
        // 80 characters in three runs. Cutting at 50 keeps the 30 a's and the 20 b's and none of
        // the c's, so the expected value shows exactly where the cut fell.
        const QString eighty = QString(30, 'a') + QString(20, 'b') + QString(30, 'c');
        QTest::newRow("cut to 50")
            << ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer(eighty)).steps[0].bytes
            << QVariant(QString(30, 'a') + QString(20, 'b')) << "";
        // An emoji takes two UTF-16 units, so a cut after 50 units would split the first one. The
        // limit counts whole characters: 49 letters and one emoji make 50, which is 51 units.
        QTest::newRow("emoji never cut in half")
            << ScriptedServer::status(200, "OK",
                                      ScriptedServer::titleAnswer(QString(49, 'a') + "😀😀"))
                   .steps[0]
                   .bytes
            << QVariant(QString(49, 'a') + "😀") << "";
        // Trimming leaves nothing, so there is no title, but the tokens were spent and are still
        // reported.
        QTest::newRow("blank title still reports usage")
            << ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer("  \n ", 30, 2))
                   .steps[0]
                   .bytes
            << QVariant() << "30/2";
        QTest::newRow("title that is no text still reports usage")
            << ScriptedServer::status(
                   200, "OK",
                   R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":7,"completion_tokens":0}})")
                   .steps[0]
                   .bytes
            << QVariant() << "7/0";
        // With no choices at all the usage is not reported either, unlike in the two rows above.
        QTest::newRow("no choices")
            << ScriptedServer::status(200, "OK", "{\"choices\":[],\"usage\":{\"prompt_tokens\":3}}")
                   .steps[0]
                   .bytes
            << QVariant() << "";
        // The body would be a valid title answer with usage. The 500 status decides, and neither
        // is taken from it.
        QTest::newRow("server error gives none and no usage")
            << ScriptedServer::status(500, "Oops", ScriptedServer::titleAnswer("x", 9, 9))
                   .steps[0]
                   .bytes
            << QVariant() << "";
        QTest::newRow("not JSON") << ScriptedServer::status(200, "OK", "<html>").steps[0].bytes
                                  << QVariant() << "";
    }
    void titles()
    {
        QFETCH(QByteArray, response);
        QFETCH(QVariant, title);
        QFETCH(QString, usage);
        m_server->setHandler([&](const ScriptedServer::Request &) {
            // One step holds the whole reply, and true closes the connection after it.
            return ScriptedServer::Reply{{{response}}, true};
        });
        QStringList usages;
        auto future = m_service->generateTitle(
            QStringLiteral("How do magnets work"),
            [&](qint64 p, qint64 c) { usages.append(QStringLiteral("%1/%2").arg(p).arg(c)); });
        // Waits with the event loop running, so the result() below returns at once.
        QTRY_VERIFY(future.isFinished());
        const std::optional<QString> result = future.result();
        QCOMPARE(result.has_value(), title.isValid());
        if (result)
            QCOMPARE(*result, title.toString());
        // Comparing the whole list also catches a callback that is made twice.
        QCOMPARE(usages, usage.isEmpty() ? QStringList() : QStringList{usage});

        // The request is the same for each row, since the replies differ but the input does not.
        const QJsonObject body = m_server->requests().last().json();
        QCOMPARE(body.value("stream"), QJsonValue(false));
        QCOMPARE(body.value("models"), QJsonValue(QJsonArray{"openai/gpt-4o-mini"}));
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        // A title arrives in one piece, so the option that asks for usage in a stream is left out.
        QVERIFY(!body.contains("stream_options"));
        // The user's text is placed inside an instruction and followed by a full stop, so it is
        // not sent as a bare message.
        const QJsonArray expected{
            message("system", textPart(ChatRequest::titleSystemPrompt())),
            message("user", textPart("Create a short title for this message using the language "
                                     "provided in the message: How do magnets work."))};
        QCOMPARE(body.value("messages").toArray(), expected);
    }

    void configurationFromTheEnvironment()
    {
        // The spaces around the key must be trimmed away.
        qputenv("OPENROUTER_API_KEY", "  from-env  ");
        // The trailing slash must not be doubled when the API path is appended.
        qputenv("TAVIX_OPENROUTER_URL", "http://127.0.0.1:9/base/");
        ChatCompletionsConfig c =
            ChatCompletionsConfig::fromEnvironment(ChatCompletionsConfig::takeEnvironmentKey());
        QCOMPARE(c.apiKey, QStringLiteral("from-env"));
        QCOMPARE(c.endpoint(), QUrl("http://127.0.0.1:9/base/api/v1/chat/completions"));
        // Taking the key also removes it from the process environment, so child processes do not
        // inherit it.
        QVERIFY(!qEnvironmentVariableIsSet("OPENROUTER_API_KEY"));
        qunsetenv("TAVIX_OPENROUTER_URL");
        // The first call has already taken the key, so this one finds none, and without the URL
        // variable the built-in address applies.
        c = ChatCompletionsConfig::fromEnvironment(ChatCompletionsConfig::takeEnvironmentKey());
        QCOMPARE(c.apiKey, QString());
        QCOMPARE(c.endpoint(), QUrl("https://openrouter.ai/api/v1/chat/completions"));
    }

    void keyFromTheUsersConfigFile()
    {
        QTemporaryDir home;
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        // Points the settings lookup at the temporary directory, so the test does not read the
        // configuration of whoever runs it. The old value is put back at the end.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QVERIFY(QDir().mkpath(home.filePath("tavix")));
        QFile file(home.filePath("tavix/tavix.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[openrouter]\napiKey=sk-or-from-file\n");
        // Closing writes out the buffered text, which has to be on disk before the configuration
        // is read.
        file.close();
        // An empty key argument is what makes the lookup go on to the file.
        const ChatCompletionsConfig c = ChatCompletionsConfig::fromEnvironment({});
        QCOMPARE(c.apiKey, QStringLiteral("sk-or-from-file"));
        // With both present the environment wins over the file. Taking the key removes the
        // variable again, so it does not stay set afterwards.
        qputenv("OPENROUTER_API_KEY", "sk-or-env-wins");
        QCOMPARE(ChatCompletionsConfig::fromEnvironment(ChatCompletionsConfig::takeEnvironmentKey())
                     .apiKey,
                 QStringLiteral("sk-or-env-wins"));
        qputenv("XDG_CONFIG_HOME", previous);
    }
};

// Supplies a main() with a core application, whose event loop the waits above need, but no GUI.
// The moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestChatCompletionsClient)
#include "tst_chatcompletionsclient.moc"

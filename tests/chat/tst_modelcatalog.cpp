// OpenRouter's list of models: read from the wire, kept on disk, fetched from a loopback
// server that serves good and bad lists, and what the catalog makes of it for assistants,
// titles, prices, and the requests to servers of one's own.
#include "support/ChatStack.h"
#include "support/ScriptedServer.h"

#include "chat/ChatCompletionsClient.h"
#include "chat/ChatRequest.h"
#include "chat/ModelListUpdater.h"
#include "chat/ModelListWire.h"
#include "chat/UsageEstimate.h"
#include "core/LanguageModelCatalog.h"
#include "records/Agent.h"
#include "records/AiChat.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

namespace {
// Builds one model entry in the wire's shape. Prices are strings holding dollars per token, as the
// parser must read them, and only the prices, modalities and parameters vary between tests. The
// defaults describe a text-only model that takes a temperature; leave "temperature" out of the
// last argument to get one that does not.
QJsonObject entry(const QString &id, const QString &name, const QString &prompt,
                  const QString &completion, const QStringList &input = {"text"},
                  const QStringList &parameters = {"temperature", "tools"})
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"description", "A model."},
        {"context_length", 128000},
        {"architecture", QJsonObject{{"input_modalities", QJsonArray::fromStringList(input)},
                                     {"output_modalities", QJsonArray{"text"}}}},
        {"pricing", QJsonObject{{"prompt", prompt},
                                {"completion", completion},
                                {"request", "0"},
                                {"image", "0"},
                                {"web_search", "0.01"}}},
        {"supported_parameters", QJsonArray::fromStringList(parameters)},
    };
}

// A small list as OpenRouter serves it.
QByteArray listBody()
{
    // The tests address these entries by position, so their order matters: 0 is the image-reading
    // default, 1 the preferred title model that a later test removes, 3 the cheap reasoning model
    // without images or temperature, 4 the one priced "-1". A new entry also changes the count of
    // 5 that many tests expect.
    const QJsonArray data{
        entry("openai/gpt-4o", "OpenAI: GPT-4o", "0.0000025", "0.00001", {"text", "image"}),
        entry("openai/gpt-4o-mini", "OpenAI: GPT-4o-mini", "0.00000015", "0.0000006",
              {"text", "image"}),
        entry("anthropic/claude-sonnet-4", "Anthropic: Claude Sonnet 4", "0.000003", "0.000015",
              {"text", "image"}, {"reasoning", "temperature", "tools"}),
        entry("deepseek/deepseek-r1", "DeepSeek: R1", "0.0000004", "0.000002", {"text"},
              {"reasoning", "max_tokens"}),
        entry("openrouter/auto", "Auto Router", "-1", "-1"),
    };
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact);
}

// Runs the sample list through the real parser, so the catalog tests work on what the parser
// yields and not on models built by hand.
QList<LanguageModel> parsedList()
{
    QString error;
    // A failed parse becomes an empty list and its error is dropped here. The first test catches
    // that by its size check; elsewhere an empty list would show up as a catalog that never left
    // its built-in models.
    return ModelListWire::parse(listBody(), &error).value_or(QList<LanguageModel>{});
}
} // namespace

// Each slot builds its own catalogs, servers and temporary folders and the class has no fields, so
// the tests can run alone or in any order. A slot ending in _data fills a table, and Qt Test then
// runs the slot of the same name once for each row.
class ModelCatalogTest : public QObject {
    Q_OBJECT

private slots:
    void readsTheListAsItsServerWritesIt()
    {
        const QList<LanguageModel> models = parsedList();
        QCOMPARE(models.size(), 5);
        const LanguageModel &gpt = models.at(0);
        QCOMPARE(gpt.id, QStringLiteral("openai/gpt-4o"));
        QCOMPARE(gpt.apiName, gpt.id);
        // The wire's name is "OpenAI: GPT-4o": the part before the colon becomes the maker, the
        // rest the display name.
        QCOMPARE(gpt.displayName, QStringLiteral("GPT-4o"));
        QCOMPARE(gpt.maker, QStringLiteral("OpenAI"));
        QCOMPARE(gpt.contextLength, 128000);
        QVERIFY(gpt.takesImages());
        QVERIFY(!gpt.reasons());
        QVERIFY(gpt.pricing.known);
        // Dollars per token become cents per million tokens; a search costs a cent.
        QCOMPARE(gpt.pricing.prompt, 250.0);
        QCOMPARE(gpt.pricing.completion, 1000.0);
        // The wire prices a search per use and not per token, so it is scaled by 100 alone: "0.01"
        // dollars gives 1 cent. The prompt price goes from 0.0000025 dollars to 250 cents by a
        // factor of 100 times 1,000,000.
        QCOMPARE(gpt.pricing.webSearch, 1.0);
        QCOMPARE(gpt.priceText(), QStringLiteral("$2.50 in · $10.00 out per 1M tokens"));
        QCOMPARE(gpt.contextText(), QStringLiteral("128K context"));

        const LanguageModel &r1 = models.at(3);
        QVERIFY(r1.reasons());
        QVERIFY(!r1.takesImages());
        // No temperature among its parameters: the editor offers none.
        QVERIFY(!r1.supportsTemperature);
        // A price that depends on the route is no price.
        QVERIFY(!models.at(4).pricing.known);
        // An unknown price gives no text at all, so a route-dependent model is never shown as free
        // or with a negative price.
        QCOMPARE(models.at(4).priceText(), QString());
    }

    // Each row names a fragment of the reason the parser must give, so a body refused for the
    // wrong cause fails the test too.
    void badListsAreRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << "not valid JSON";
        QTest::newRow("no data") << QByteArray(R"({"error":"down"})") << "no list";
        QTest::newRow("data not a list") << QByteArray(R"({"data":{}})") << "no list";
        // Four ways for an entry to be unusable: no id, an empty one, one with a space and one
        // that is a number. Each is dropped on its own, and the list is refused because nothing
        // remains.
        QTest::newRow("entries without ids")
            << QByteArray(R"({"data":[{"name":"x"},{"id":""},{"id":"bad id"},{"id":7}]})")
            << "no usable model";
        // The ids run from m/0 to m/4999, distinct and well formed, and the body stays under 100
        // KB. So neither repeats, bad ids nor the size limit can be the cause, only the number of
        // entries.
        QByteArray many = R"({"data":[)";
        for (int i = 0; i < 5000; ++i)
            many += (i ? "," : "") + QByteArray(R"({"id":"m/)") + QByteArray::number(i) + "\"}";
        many += "]}";
        QTest::newRow("5,000 entries") << many << "too long";
        // 10 << 20 is 10,485,760 spaces inside an otherwise valid array. Blanks are legal JSON
        // there, so the refusal has to come from the size and not from the syntax.
        QTest::newRow("10 MB") << QByteArray(R"({"data":[)") + QByteArray(10 << 20, ' ') + "]}"
                               << "too large";
    }
    void badListsAreRefusedWhole()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!ModelListWire::parse(body, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void entriesMissingFieldsAreKeptAsFarAsTheyGo()
    {
        QString error;
        const auto models = ModelListWire::parse(
            R"({"data":[{"id":"x/plain"},{"id":"x/plain"},{"id":"y/odd","name":"Odd\n\u0007Name",)"
            R"("context_length":"big","pricing":{"prompt":"abc"},"architecture":"text"}]})",
            &error);
        QVERIFY2(models, qPrintable(error));
        QCOMPARE(models->size(), 2); // the repeated id once
        QCOMPARE(models->at(0).displayName, QStringLiteral("x/plain"));
        // With no name to split, the id serves as display name and the maker comes from the part
        // before the slash, its first letter raised: "x/plain" gives "X".
        QCOMPARE(models->at(0).maker, QStringLiteral("X"));
        // An entry that lists no parameters at all is taken to support a temperature. Only a list
        // that is there and leaves it out, as in the reasoning model of the sample, turns it off.
        QVERIFY(models->at(0).supportsTemperature);
        // The line break and the control character between the words come out as a single space,
        // so a name from the wire cannot break a line in the interface.
        QCOMPARE(models->at(1).displayName, QStringLiteral("Odd Name"));
        QCOMPARE(models->at(1).contextLength, 0);
        QVERIFY(!models->at(1).pricing.known);
        QVERIFY(!models->at(1).takesImages());
    }

    void assistantsFindTheirModelInTheList()
    {
        LanguageModelCatalog catalog;
        // Before any list: the built-in models.
        QCOMPARE(catalog.source(), LanguageModelCatalog::Source::BuiltIn);
        QCOMPARE(catalog.model("gpt4o-mini").apiName, QStringLiteral("openai/gpt-4o-mini"));
        // While no list is held, an unknown id falls back to an offered model. Once a list is set
        // the same kind of id comes back marked as not offered, as checked further down, because
        // only then can the catalog tell that a model is gone.
        QVERIFY(catalog.model("gone/model").offered); // the default, as ever

        QSignalSpy changed(&catalog, &LanguageModelCatalog::changed);
        catalog.setListedModels(parsedList(), QDateTime::currentDateTimeUtc());
        // Replacing the whole list announces itself once, not once for each model.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(catalog.offeredModels().size(), 5);
        // A built-in id stands for its entry of the list.
        QCOMPARE(catalog.model("gpt4o").id, QStringLiteral("openai/gpt-4o"));
        QCOMPARE(catalog.model("gpt4o").pricing.prompt, 250.0);
        QCOMPARE(catalog.model("anthropic/claude-sonnet-4").displayName,
                 QStringLiteral("Claude Sonnet 4"));
        // Models the list no longer holds are named as they were and not offered.
        const LanguageModel retired = catalog.model("o1-mini");
        QVERIFY(!retired.offered);
        QCOMPARE(retired.displayName, QStringLiteral("GPT-o1 Mini"));
        const LanguageModel gone = catalog.model("mistral/gone");
        QVERIFY(!gone.offered);
        QCOMPARE(gone.apiName, QStringLiteral("mistral/gone"));
        // No id at all means no choice was made, so it gets the default and stays offered, unlike
        // an id that names a model the list lacks.
        QVERIFY(catalog.model(QString()).offered);
        QCOMPARE(catalog.defaultModel().id, QStringLiteral("openai/gpt-4o"));
        QCOMPARE(catalog.titleModel().id, QStringLiteral("openai/gpt-4o-mini"));

        // An empty list keeps the last good one.
        catalog.setListedModels({}, QDateTime::currentDateTimeUtc());
        QCOMPARE(catalog.offeredModels().size(), 5);

        // Without GPT-4o Mini the title model is the cheapest priced one.
        QList<LanguageModel> withoutMini = parsedList();
        // Position 1 is GPT-4o Mini. Of the rest, the prompt prices are 250, 300 and 40 cents per
        // million tokens, so the one at 40 wins. The entry priced "-1" must not compete: taken as
        // a number, it would be the lowest.
        withoutMini.removeAt(1);
        catalog.setListedModels(withoutMini, QDateTime::currentDateTimeUtc());
        QCOMPARE(catalog.titleModel().id, QStringLiteral("deepseek/deepseek-r1"));

        // A server of one's own: its models, and every assistant is answered by one of them.
        catalog.setServerModels({"llama3.2"});
        QCOMPARE(catalog.model("mistral/gone").apiName, QStringLiteral("llama3.2"));
        // An empty list of server models ends that mode, and the source goes back to Listed: the
        // fetched list was kept underneath and need not be fetched again.
        catalog.setServerModels({});
        QCOMPARE(catalog.source(), LanguageModelCatalog::Source::Listed);
    }

    void pricesComeFromTheListForTheModelAsked()
    {
        LanguageModelCatalog catalog;
        // The built-in models carry no prices, so before a list arrives the lookup gives nothing,
        // not a zero.
        QVERIFY(!catalog.pricing("openai/gpt-4o"));
        catalog.setListedModels(parsedList(), QDateTime::currentDateTimeUtc());
        // The ":online" suffix asks for web search and is no part of the listed id. The lookup has
        // to see past it, or a model asked that way would have no price.
        const auto pricing = catalog.pricing("anthropic/claude-sonnet-4:online");
        QVERIFY(pricing);
        QCOMPARE(pricing->prompt, 300.0);
        QCOMPARE(pricing->completion, 1500.0);
        QVERIFY(!catalog.pricing("openrouter/auto"));
    }

    void theListIsKeptWholeOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("models.json");
        const QDateTime listedAt = QDateTime(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC);
        {
            // The writing catalog goes out of scope before the reading one is made, so what the
            // second holds can only have come from the file.
            LanguageModelCatalog catalog;
            catalog.setListedModels(parsedList(), listedAt);
            QVERIFY(catalog.writeList(path));
        }
        LanguageModelCatalog again;
        QVERIFY(again.readList(path));
        // Compares the models in order and by their own equality, so a field that equality covers
        // but the file loses shows up here.
        QCOMPARE(again.offeredModels(), parsedList());
        QCOMPARE(again.listedAt(), listedAt);

        // Damaged, or written by a newer version: nothing changes, and it says why.
        for (const QByteArray &bytes :
             {QByteArray("{\"format\":1,\"models\":[{\"id"), QByteArray("{\"format\":99}")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            // A new catalog for each damaged file: its source must still be BuiltIn afterwards,
            // which shows that a failed read leaves no half-read list behind.
            LanguageModelCatalog catalog;
            QString error;
            QVERIFY(!catalog.readList(path, &error));
            QVERIFY(!error.isEmpty());
            QCOMPARE(catalog.source(), LanguageModelCatalog::Source::BuiltIn);
        }
        // No file yet: nothing to read, nothing wrong.
        LanguageModelCatalog fresh;
        // A missing file counts as success, as on a first start. Callers can therefore treat false
        // as a real problem with a file that exists.
        QVERIFY(fresh.readList(dir.filePath("none.json")));
    }

    // The updater against a loopback server: a good list is taken and kept; every bad one
    // (an error status, a malformed body, one too large, one too slow) keeps the last good
    // list and says so.
    void fetchedListsAndBadOnes_data()
    {
        // The number picks the case in the switch of the test below, so rows and cases have to be
        // changed together.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("note");
        QTest::newRow("server error") << 0 << "answered 503";
        QTest::newRow("malformed") << 1 << "not valid JSON";
        QTest::newRow("too large") << 2 << "too large";
        QTest::newRow("too slow") << 3 << "no answer within";
        QTest::newRow("unreachable") << 4 << "Could not refresh";
    }
    void fetchedListsAndBadOnes()
    {
        QFETCH(int, kind);
        QFETCH(QString, note);
        QTemporaryDir dir;
        const QString path = dir.filePath("models.json");
        QByteArray good = listBody();
        // The handler holds the body by reference, so the body is declared before the server and
        // outlives it. In the same way the client and the catalog are declared before the updater
        // that points to them.
        ScriptedServer server([&](const ScriptedServer::Request &) {
            return ScriptedServer::status(200, "OK", good);
        });
        ChatCompletionsConfig config;
        config.baseUrl = server.url();
        ChatCompletionsClient client(config);
        LanguageModelCatalog catalog;
        ModelListUpdater updater(&catalog, path);
        updater.setClient(&client);
        // In milliseconds, and in force for every row. It has to be well below both the 30-second
        // pause of the slow reply and the 10-second wait for the second result, or the slow row
        // could not end in a timeout.
        updater.setTimeout(1500);
        QSignalSpy refreshed(&updater, &ModelListUpdater::refreshed);

        // The first refresh succeeds in every row. It puts a good list in memory and on disk, and
        // the failing refresh that follows must leave both alone.
        updater.refresh();
        QVERIFY(refreshed.wait(5000));
        QCOMPARE(refreshed.last().at(0).toBool(), true);
        QCOMPARE(server.requests().constLast().path, QByteArray("/api/v1/models"));
        QVERIFY(!server.requests().constLast().headers.contains("authorization"));
        QCOMPARE(catalog.offeredModels().size(), 5);
        QVERIFY2(updater.note().startsWith("5 models"), qPrintable(updater.note()));
        QVERIFY(QFile::exists(path));

        switch (kind) {
        case 0:
            server.setHandler([](const ScriptedServer::Request &) {
                return ScriptedServer::status(503, "Busy", "{}");
            });
            break;
        case 1:
            server.setHandler([](const ScriptedServer::Request &) {
                return ScriptedServer::status(200, "OK", "{\"data\":[{\"id\":");
            });
            break;
        case 2:
            server.setHandler([](const ScriptedServer::Request &) {
                return ScriptedServer::status(200, "OK", QByteArray(10 << 20, ' '));
            });
            break;
        case 3:
            server.setHandler([](const ScriptedServer::Request &) {
                // The body is the good list, so the delay alone makes this refresh fail.
                ScriptedServer::Reply reply = ScriptedServer::status(200, "OK", listBody());
                reply.steps.first().pauseMs = 30000;
                return reply;
            });
            break;
        case 4: {
            // Moves the client to a loopback port where normally nothing listens, so the
            // connection itself fails and there is no answer to judge.
            config.baseUrl = QUrl("http://127.0.0.1:1");
            client.setConfig(config);
            break;
        }
        }
        updater.refresh();
        // The refresh must still be under way when the call returns. The spy waits only for
        // signals sent from then on, so a result reported inside refresh() would be missed.
        QVERIFY(updater.refreshing());
        QVERIFY(refreshed.wait(10000));
        QCOMPARE(refreshed.last().at(0).toBool(), false);
        QVERIFY(updater.failed());
        QVERIFY2(updater.note().contains(note), qPrintable(updater.note()));
        QVERIFY2(updater.note().contains("keeping the list"), qPrintable(updater.note()));
        QCOMPARE(catalog.offeredModels().size(), 5);

        // The next start has the last good list at once, with no server at all.
        LanguageModelCatalog next;
        ModelListUpdater nextUpdater(&next, path);
        nextUpdater.loadKept();
        QCOMPARE(next.offeredModels().size(), 5);
        QVERIFY(!nextUpdater.failed());
    }

    void ownServersGetNothingFetchedFromOpenRouter()
    {
        // The server would answer with a good list, so an empty request log means that nothing was
        // asked, not that asking failed.
        ScriptedServer server([](const ScriptedServer::Request &) {
            return ScriptedServer::status(200, "OK", listBody());
        });
        ChatCompletionsConfig config;
        config.serverRoot = QUrl(server.url().toString() + "/v1");
        ChatCompletionsClient client(config);
        LanguageModelCatalog catalog;
        ModelListUpdater updater(&catalog, QString());
        updater.setClient(&client);
        updater.refresh();
        QVERIFY(!updater.refreshing());
        // The server runs in this process and needs the event loop to take a request. Without this
        // pause the log would be empty even if a request had been sent.
        QTest::qWait(100);
        QVERIFY(server.requests().isEmpty());
    }

    // Every answer goes out with a token limit: the assistant's own, else its model's listed
    // limit up to a bound, else a default; a server of one's own gets the assistant's alone.
    void answersAreAskedWithinALimit_data()
    {
        QTest::addColumn<qint64>("listedLimit"); // top_provider.max_completion_tokens; 0: none
        QTest::addColumn<qint64>("assistantLimit");
        QTest::addColumn<bool>("ownServer");
        QTest::addColumn<qint64>("sent"); // 0: no max_tokens
        QTest::newRow("listed limit") << qint64(8000) << qint64(0) << false << qint64(8000);
        // 200,000 is above the bound, so the bound is sent. The 8,000 of the row before is passed
        // on unchanged.
        QTest::newRow("listed limit past the bound")
            << qint64(200000) << qint64(0) << false << LanguageModel::answerTokenBound;
        QTest::newRow("no listed limit")
            << qint64(0) << qint64(0) << false << LanguageModel::unknownModelTokens;
        // The assistant's 300 wins over the model's 8,000.
        QTest::newRow("the assistant's limit")
            << qint64(8000) << qint64(300) << false << qint64(300);
        QTest::newRow("own server") << qint64(0) << qint64(0) << true << qint64(0);
        QTest::newRow("own server, the assistant's limit")
            << qint64(0) << qint64(2048) << true << qint64(2048);
    }
    void answersAreAskedWithinALimit()
    {
        QFETCH(qint64, listedLimit);
        QFETCH(qint64, assistantLimit);
        QFETCH(bool, ownServer);
        QFETCH(qint64, sent);
        QJsonObject listed = entry("x/model", "X: Model", "0.000001", "0.000002");
        // Zero leaves the whole object out, as for an entry that names no limit, and the parser
        // must then report 0.
        if (listedLimit > 0)
            listed.insert("top_provider", QJsonObject{{"max_completion_tokens", listedLimit}});
        QString error;
        const auto models = ModelListWire::parse(
            QJsonDocument(QJsonObject{{"data", QJsonArray{listed}}}).toJson(), &error);
        QVERIFY2(models, qPrintable(error));
        QCOMPARE(models->first().maxOutputTokens, listedLimit);

        // The limit survives the list's round trip through its file.
        QTemporaryDir dir;
        LanguageModelCatalog catalog;
        catalog.setListedModels(*models, QDateTime::currentDateTimeUtc());
        QVERIFY(catalog.writeList(dir.filePath("models.json")));
        LanguageModelCatalog kept;
        QVERIFY(kept.readList(dir.filePath("models.json")));
        QCOMPARE(kept.model("x/model").maxOutputTokens, listedLimit);

        ChatStack stack;
        QVERIFY(stack.isValid());
        stack.store->store()->setLanguageModels(&kept);
        auto *agent = new Agent("Limited", kept.model("x/model"), QString());
        agent->setMaxTokens(assistantLimit);
        stack.store->store()->insert(agent);
        auto *chat = new AiChat("Chat", QDateTime::currentDateTimeUtc());
        chat->setAgent(agent);
        stack.store->store()->insert(chat);
        // Only the body is built and nothing is sent, so the dialect can be chosen directly
        // without setting up a server of one's own.
        const QJsonObject body = ChatRequest::streamBody(
            chat, false,
            ownServer ? ChatRequest::Dialect::Plain : ChatRequest::Dialect::OpenRouter);
        QCOMPARE(body.value("max_tokens").toInteger(0), sent);
        // A missing field and a literal 0 both read as 0 in the check above. This one tells them
        // apart: with no limit to send, the field has to be absent.
        QCOMPARE(body.contains("max_tokens"), sent > 0);
        stack.store->store()->setLanguageModels(nullptr);
    }

    // A server of one's own that, like Ollama, refuses a request that names no model in
    // "model", and knows nothing of OpenRouter's fields.
    void ownServersAreAskedInTheirDialect()
    {
        ChatStack stack;
        QVERIFY(stack.isValid());
        // Stands in for a strict server: a request without a model name, or with the "models" or
        // "route" field, gets a 400. The stream flag then separates the two kinds of request, a
        // streamed one for the answer and a plain one for the title.
        stack.server.setHandler([](const ScriptedServer::Request &request) {
            const QJsonObject body = request.json();
            if (!body.value("model").isString() || body.contains("models") ||
                body.contains("route"))
                return ScriptedServer::status(400, "Bad Request",
                                              R"({"error":{"message":"model is required"}})");
            if (body.value("stream").toBool())
                return ScriptedServer::events(ScriptedServer::sse(
                    {ScriptedServer::delta("Hi."), ScriptedServer::usage(5, 2), "[DONE]"}));
            return ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer("Greeting"));
        });
        LanguageModelCatalog catalog;
        catalog.setServerModels({"llama3.2"});
        stack.store->store()->setLanguageModels(&catalog);
        stack.service->setLanguageModels(&catalog);
        ChatCompletionsConfig config = stack.service->config();
        config.serverRoot = QUrl(stack.server.url().toString() + "/v1");
        config.apiKey.clear();
        stack.service->setConfig(config);

        // Web search is not offered there, and a prompt asking for it goes without.
        QVERIFY(!stack.composer->webSearchOffered());
        // The last argument asks for web search although it is not offered. The prompt must still
        // go out, and the answer must not be marked as having used a search.
        stack.composer->send("Hello", nullptr, true);
        AiChat *chat = stack.chatList->selectedChat();
        QVERIFY(chat);
        QTRY_VERIFY(!stack.answers->isAnswering());
        // The title comes from a request of its own, so the end of the answer does not mean it has
        // arrived, and it is waited for separately.
        QTRY_COMPARE(chat->title(), QStringLiteral("Greeting"));
        const Message *answer = chat->sortedMessages().constLast();
        QCOMPARE(answer->content(), QStringLiteral("Hi."));
        QVERIFY(!answer->usedWebSearch());
        // Covers the answer and the title request alike, since both must name the server's own
        // model.
        for (const ScriptedServer::Request &request : stack.server.requests()) {
            QCOMPARE(request.json().value("model").toString(), QStringLiteral("llama3.2"));
            QVERIFY(!request.json().value("model").toString().contains(":online"));
            // Its limits are not known: no answer limit is asked that it could refuse.
            QVERIFY(!request.json().contains("max_tokens"));
        }
        // The catalog is declared after the stack and so destroyed before it. The store is
        // detached from it here, while both still exist.
        stack.store->store()->setLanguageModels(nullptr);
    }

    // Characters as the user sees them: a CR LF pair, an accent on its letter and an emoji with
    // its skin tone count once each, in plain lines and mixed ones alike.
    void draftCharactersCountAsSeen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("ascii lines") << "ab\ncd\n" << qint64(6);
        // Eight code units but six characters, as each CR LF pair counts once. The lone CR in the
        // next row has no LF to join and counts by itself.
        QTest::newRow("crlf") << "ab\r\ncd\r\n" << qint64(6);
        QTest::newRow("lone cr") << "a\rb" << qint64(3);
        QTest::newRow("accent on its letter") << QString::fromUtf8("e\xcc\x81\nx") << qint64(3);
        // The thumb and its skin tone are four UTF-16 units but one character; then come "!", the
        // CR LF pair, "a" and "b", which makes five.
        QTest::newRow("emoji with tone, then ascii")
            << QString::fromUtf8("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd!\r\nab") << qint64(5);
        // A combining accent cannot attach to a line break, so it counts alone: "a", the break and
        // the accent make three. Counting line by line has to give the same.
        QTest::newRow("accent after a break") << QString::fromUtf8("a\n\xcc\x81") << qint64(3);
    }
    void draftCharactersCountAsSeen()
    {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QCOMPARE(UsageEstimate::characterCount(text), count);
        // The same as counting the whole text at once.
        qint64 whole = 0;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        // Each step moves to the end of the next character and gives -1 once the text is used up,
        // so the empty text counts 0.
        while (finder.toNextBoundary() >= 0)
            ++whole;
        QCOMPARE(UsageEstimate::characterCount(text), whole);
    }

    // Beside the composer: what the draft would cost in prompt tokens, at the listed price of
    // the model that would answer it; nothing where no price is known.
    void theComposerEstimatesWhatSendingCosts()
    {
        // 1,234 tokens at 250 cents per million are 0.3085 cents, or $0.003085, shown as $0.0031.
        // The leading true marks the price as known: with it a price of 0 reads "free", while the
        // default pricing gives no text.
        QCOMPARE(ComposerController::costText(1234, {true, 250, 1000, 0, 0, 0}),
                 QStringLiteral("≈ 1,234 tokens in · $0.0031"));
        QCOMPARE(ComposerController::costText(40, {true, 10, 10, 0, 0, 0}),
                 QStringLiteral("≈ 40 tokens in · under $0.001"));
        QCOMPARE(ComposerController::costText(40, {true, 0, 0, 0, 0, 0}),
                 QStringLiteral("≈ 40 tokens in · free"));
        QCOMPARE(ComposerController::costText(40, {}), QString());

        ChatStack stack;
        QVERIFY(stack.isValid());
        LanguageModelCatalog catalog;
        stack.store->store()->setLanguageModels(&catalog);
        stack.composer->setDraft("Hello");
        QCOMPARE(stack.composer->costEstimate(), QString()); // the built-in models: no prices
        catalog.setListedModels(parsedList(), QDateTime::currentDateTimeUtc());
        const QString shortDraft = stack.composer->costEstimate();
        // Both "under $0.001" and an amount such as $0.0031 contain "$0.00", so this holds for any
        // cost below one cent, whatever is counted beside the five letters.
        QVERIFY2(shortDraft.endsWith("$0.0") || shortDraft.contains("$0.00"),
                 qPrintable(shortDraft));
        // At four characters to a token the draft comes to 2.5 cents. The check for "$0.02" leaves
        // room for up to about 2,000 further tokens sent along with it before the amount would
        // reach three cents.
        stack.composer->setDraft(QString(40000, 'x')); // 10,000 tokens more at $2.50 per 1M
        QVERIFY2(stack.composer->costEstimate().contains("$0.02"),
                 qPrintable(stack.composer->costEstimate()));
        stack.store->store()->setLanguageModels(nullptr);
    }

    // A model the list no longer holds: the prompt is not sent and stays; images go only to
    // models that take them.
    void theComposerRefusesWhatTheModelCannotTake()
    {
        ChatStack stack;
        QVERIFY(stack.isValid());
        LanguageModelCatalog catalog;
        catalog.setListedModels(parsedList(), QDateTime::currentDateTimeUtc());
        stack.store->store()->setLanguageModels(&catalog);
        // The model comes from the built-in set because the list set above no longer holds it,
        // which is the state of an assistant made before the list changed.
        auto *retired = new Agent("Old", LanguageModelCatalog::builtIn().model("o1-mini"), {});
        auto *thinker = new Agent("Thinker", catalog.model("deepseek/deepseek-r1"), {});
        stack.store->store()->insert(retired);
        stack.store->store()->insert(thinker);

        QSignalSpy refused(stack.composer.get(), &ComposerController::sendRefused);
        QSignalSpy attachRefused(stack.composer.get(), &ComposerController::attachmentRefused);
        stack.composer->setSelectedAgent(retired);
        QCOMPARE(stack.composer->modelProblem(),
                 QStringLiteral("This model is no longer offered. Choose another in the "
                                "assistant's settings."));
        QVERIFY(!stack.composer->canSend());
        stack.composer->send("Hello", retired, false);
        // Two refusals: canSend() also reports its reason through the signal, so asking counts
        // once and the attempt to send counts once more.
        QCOMPARE(refused.count(), 2);
        QCOMPARE(stack.chatList->selectedChat(), nullptr);
        QVERIFY(stack.server.requests().isEmpty());

        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        // The buffer writes straight into the byte array, and saving opens it, so the array then
        // holds a real PNG as a drop would deliver it.
        QBuffer buffer(&png);
        image.save(&buffer, "PNG");
        stack.composer->setSelectedAgent(thinker);
        QVERIFY(stack.composer->modelProblem().isEmpty());
        QVERIFY(!stack.composer->onHandleDropData(png));
        QCOMPARE(attachRefused.count(), 1);
        // The refusal names the model by its display name, "R1", and not by its id.
        QVERIFY(attachRefused.last().at(0).toString().startsWith("R1 does not take images"));
        QCOMPARE(stack.composer->imageCount(), 0);

        stack.composer->setSelectedAgent(nullptr); // GPT-4o reads images
        QVERIFY(stack.composer->onHandleDropData(png));
        QCOMPARE(stack.composer->imageCount(), 1);
        // Switched to a model without image input, the images are not sent.
        stack.composer->setSelectedAgent(thinker);
        // The image accepted a moment ago is still attached, so the check has to be made again at
        // sending and not only when an image is added.
        QVERIFY(!stack.composer->canSend());
        QVERIFY(refused.last().at(0).toString().contains("does not take images"));
        stack.store->store()->setLanguageModels(nullptr);
    }
};

// Supplies main() with an application object and its event loop, which the waits above depend on.
// The include after it brings in the generated meta-object code, needed because the test class is
// declared in a source file and not in a header.
QTEST_MAIN(ModelCatalogTest)
#include "tst_modelcatalog.moc"

/*
 * Drives ConnectionSettings through its public calls and checks where a key or address ends up: in
 * the client's configuration, in the secret store, in the settings file and in the requests a
 * scripted HTTP server receives. init() builds new collaborators for every test and data row, and
 * start() then creates the settings object over them and waits for it to load. Calling start()
 * again within a test stands for a restart, since the client, store, catalog and file live on.
 * Client configuration is compared directly after a call, while store contents and server answers
 * arrive through the event loop and are mostly awaited with the QTRY macros.
 */
#include "support/ScriptedServer.h"

#include "chat/ChatCompletionsClient.h"
#include "chat/ConnectionSettings.h"
#include "core/LanguageModelCatalog.h"
#include "core/SecretStore.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The beginning of this key matters as well as its uniqueness: earlierServerKeyStaysWithTheServer
// expects it to stay OpenRouter's, while "local-server-key" moves to the server.
const QString testKey = QStringLiteral("sk-or-v1-0123456789abcdef");

// Builds the body of a model listing. For {"qwen2.5"} that is
// {"data":[{"id":"qwen2.5","object":"model"}],"object":"list"}; an empty list still gives a valid
// object, with "data":[].
QByteArray modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject{{"id", id}, {"object", "model"}});
    return QJsonDocument(QJsonObject{{"object", "list"}, {"data", data}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

// The settings behind the settings window, over a loopback server and a secret store in
// memory (the test machine has no keychain service).
class TestConnectionSettings : public QObject {
    Q_OBJECT
private:
    // One directory serves the whole run, so a settings file outlives its test until init()
    // removes it.
    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<ChatCompletionsClient> m_service;
    std::unique_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<LanguageModelCatalog> m_models;
    // Works on raw pointers to the client, store and catalog above, so it has to go before them:
    // it is declared last and cleanup() resets it first.
    std::unique_ptr<ConnectionSettings> m_settings;

    QString settingsFile() const { return m_dir.filePath("tavix.conf"); }
    // A file that cannot be opened reads as empty, so this may be called before anything has been
    // saved.
    QByteArray fileBytes() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Anything a test wants found at startup (file contents, stored keys, environment variable,
    // store failure) must be in place before this call. On a second call the new object is
    // constructed before the assignment destroys the previous one.
    void start()
    {
        m_settings =
            std::make_unique<ConnectionSettings>(m_service.get(), m_secrets.get(), settingsFile());
        // The catalog is attached before load(), so that a server address found in the file can
        // already fill it with that server's models.
        m_settings->setLanguageModels(m_models.get());
        // As main does it.
        m_settings->setEnvironmentKey(ChatCompletionsConfig::takeEnvironmentKey());
        // The spy has to exist before load(), or a signal emitted during the call would go
        // uncounted. The comparison also demands that loading is announced exactly once.
        QSignalSpy loaded(m_settings.get(), &ConnectionSettings::loaded);
        m_settings->load();
        QTRY_COMPARE(loaded.size(), 1);
    }
    // Asks the store itself, not the settings object. No value means there is no such entry; the
    // error text handed to the callback is ignored. By default it reads the OpenRouter key, and
    // the server's key needs serverKeyName.
    std::optional<QString> storedKey(const char *name = ConnectionSettings::keyName)
    {
        std::optional<QString> out;
        bool done = false;
        // Declared after the variables the callback writes to, so it is destroyed before them.
        QObject context;
        m_secrets->read(QLatin1String(name), &context,
                        [&](const std::optional<QString> &s, const QString &) {
                            out = s;
                            done = true;
                        });
        // On failure QTRY_VERIFY executes a bare return, which would not compile in a function
        // returning a value. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(done); }();
        return out;
    }
    // Puts a secret in place without ConnectionSettings knowing, as if an earlier run had left it,
    // and returns once the store has answered.
    void store(const char *name, const QString &secret)
    {
        bool done = false;
        QObject context;
        m_secrets->write(QLatin1String(name), secret, &context,
                         [&](const QString &) { done = true; });
        [&] { QTRY_VERIFY(done); }();
    }
    // Needs at least one request to have arrived, because constLast() may not be called on an
    // empty list. Tests therefore run a check first. A request without the header gives an empty
    // array.
    QByteArray lastAuthorization()
    {
        return m_server->requests().constLast().headers.value("authorization");
    }
    // Returns when the answer has been handled, so the message, the result and the recorded
    // request can be read directly afterwards.
    void checkAndWait()
    {
        m_settings->check();
        QTRY_VERIFY(!m_settings->checking());
    }

private slots:
    void init()
    {
        // A key set on the machine running the tests would take precedence over the ones the tests
        // enter.
        qunsetenv("OPENROUTER_API_KEY");
        QFile::remove(settingsFile());
        // Until a test installs its own handler, every request is answered with 404.
        m_server = std::make_unique<ScriptedServer>([](const ScriptedServer::Request &) {
            return ScriptedServer::status(404, "Not Found", "{}");
        });
        ChatCompletionsConfig config;
        // Points the client's base address at the loopback server. Checks made while OpenRouter is
        // selected thus arrive here too, where their path and headers can be examined.
        config.baseUrl = m_server->url();
        m_service = std::make_unique<ChatCompletionsClient>(config);
        m_secrets = std::make_unique<MemorySecretStore>();
        m_models = std::make_unique<LanguageModelCatalog>();
    }
    void cleanup()
    {
        // First, because it holds plain pointers to the objects released after it.
        m_settings.reset();
        m_service.reset();
        m_models.reset();
        qunsetenv("OPENROUTER_API_KEY");
    }

    // Setup is needed only while OpenRouter is selected without a key. The setters return an empty
    // string when they accept a value and a message when they refuse it, hence the comparisons
    // with QString().
    void withoutKeyOrServerSetupIsNeeded()
    {
        start();
        QVERIFY(m_settings->needsSetup());
        QVERIFY(!m_service->isConfigured());
        // A server of one's own needs no key.
        QCOMPARE(m_settings->setServerAddress("http://127.0.0.1:1/v1"), QString());
        QVERIFY(!m_settings->needsSetup());
        // The address is taken as the API root: /chat/completions is appended to the /v1 already
        // in it.
        QCOMPARE(m_service->config().endpoint(), QUrl("http://127.0.0.1:1/v1/chat/completions"));
        // Back to OpenRouter, by its own address: a key is needed again.
        QCOMPARE(m_settings->setServerAddress(ConnectionSettings::defaultServerAddress()),
                 QString());
        QVERIFY(m_settings->usesOpenRouter());
        QVERIFY(m_settings->needsSetup());
    }

    void keyGoesToTheSecretStoreAndNeverToTheFile()
    {
        start();
        // Surrounding spaces, as pasting may add, are trimmed before the key is used or stored.
        QCOMPARE(m_settings->setKey("  " + testKey + " "), QString());
        QVERIFY(!m_settings->needsSetup());
        QCOMPARE(m_service->config().apiKey, testKey);
        // The client has the key at once, but the source becomes Keychain only when the store has
        // confirmed the write.
        QTRY_COMPARE(m_settings->keySource(), ConnectionSettings::KeySource::Keychain);
        QCOMPARE(storedKey(), std::optional<QString>(testKey));
        // mid(5, 8) of the test key is "-v1-0123", which the mask must hide; its last four
        // characters, "cdef", stay visible so a user can recognise the key.
        QVERIFY(!m_settings->maskedKey().contains(testKey.mid(5, 8)));
        QVERIFY(m_settings->maskedKey().endsWith(testKey.right(4)));
        // Gives the settings something other than the key to save before the file is searched for
        // it.
        m_settings->setServerAddress("http://127.0.0.1:1/v1");
        QVERIFY(!fileBytes().contains(testKey.toUtf8()));
        // An empty address selects OpenRouter again. Otherwise the restart below would come up on
        // the other server, which is not given this key.
        m_settings->setServerAddress(QString());

        // The next start reads it back from the store.
        start();
        QCOMPARE(m_service->config().apiKey, testKey);
        // Removing it removes it from the store.
        QCOMPARE(m_settings->setKey(QString()), QString());
        // An empty key means removal. The entry itself must disappear, not remain with an empty
        // value.
        QTRY_COMPARE(storedKey(), std::nullopt);
    }

    // The OpenRouter key goes to OpenRouter alone, a server of one's own gets its own key, and
    // that key does not follow the address to another server.
    void eachKeyGoesOnlyToItsService()
    {
        m_server->setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::status(200, "OK", modelList({"qwen2.5"}));
        });
        start();
        QCOMPARE(m_settings->setKey(testKey), QString());
        // The scripted server plays both services here: reached through the client's base address
        // it is OpenRouter, and through this explicit address it is the user's own server.
        const QString own = m_server->url().toString() + "/v1";
        QCOMPARE(m_settings->setServerAddress(own), QString());
        QVERIFY(!m_settings->hasKey());
        checkAndWait();
        // The OpenRouter key is still stored at this point, yet the request carries no
        // authorization header at all.
        QCOMPARE(lastAuthorization(), QByteArray());
        QCOMPARE(m_settings->setKey("local-server-key"), QString());
        checkAndWait();
        QCOMPARE(lastAuthorization(), QByteArray("Bearer local-server-key"));
        // The two keys live in separate entries, so entering the server's key leaves OpenRouter's
        // untouched.
        QTRY_COMPARE(storedKey(ConnectionSettings::serverKeyName),
                     std::optional<QString>("local-server-key"));
        QCOMPARE(storedKey(), std::optional<QString>(testKey));

        // Both come back after a restart, each for its service.
        start();
        QCOMPARE(m_service->config().apiKey, QStringLiteral("local-server-key"));
        QCOMPARE(m_settings->setServerAddress(ConnectionSettings::defaultServerAddress()),
                 QString());
        checkAndWait();
        QCOMPARE(lastAuthorization(), "Bearer " + testKey.toUtf8());
        // Another server starts without a key.
        QCOMPARE(m_settings->setServerAddress(own), QString());
        // This is the very address used before, and the key is still gone: leaving an address
        // drops its key from the settings and from the store.
        QVERIFY(!m_settings->hasKey());
        QTRY_COMPARE(storedKey(ConnectionSettings::serverKeyName), std::nullopt);
    }

    // Over plain http a server's key goes to this machine only, or where the user allowed it.
    void serverKeyStaysOffPlainConnections_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("withheld");
        QTest::newRow("loopback") << "http://127.0.0.1:1/v1" << false;
        QTest::newRow("localhost") << "http://localhost:1/v1" << false;
        // Names under .invalid are reserved and never resolve, so these rows cannot reach a real
        // host.
        QTest::newRow("another machine, encrypted") << "https://llm.tavix-test.invalid/v1" << false;
        QTest::newRow("another machine, plain") << "http://llm.tavix-test.invalid/v1" << true;
        // A private network address gets no exception: only loopback counts as this machine.
        QTest::newRow("another address, plain") << "http://10.1.2.3:8080/v1" << true;
    }
    void serverKeyStaysOffPlainConnections()
    {
        QFETCH(QString, address);
        QFETCH(bool, withheld);
        start();
        // The address comes before the key because setKey() applies to whichever service is
        // selected at that moment.
        QCOMPARE(m_settings->setServerAddress(address), QString());
        // Accepted even where it will be withheld. The key is kept, and only the client's
        // configuration is left without it.
        QCOMPARE(m_settings->setKey("local-server-key"), QString());
        QCOMPARE(m_settings->keyWithheld(), withheld);
        QCOMPARE(m_service->config().apiKey,
                 withheld ? QString() : QStringLiteral("local-server-key"));
        if (!withheld)
            return;
        QVERIFY(m_settings->keyNote().contains("not encrypted"));
        m_settings->allowPlainKey();
        QCOMPARE(m_service->config().apiKey, QStringLiteral("local-server-key"));
        // The permission is remembered along with the key, so the user is not asked again after a
        // restart.
        start();
        QCOMPARE(m_service->config().apiKey, QStringLiteral("local-server-key"));
    }

    // Before servers had keys of their own, the one key went to the server in use.
    void earlierServerKeyStaysWithTheServer_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("movesToTheServer");
        QTest::newRow("a server's key") << "local-server-key" << true;
        QTest::newRow("an OpenRouter key") << testKey << false;
    }
    void earlierServerKeyStaysWithTheServer()
    {
        QFETCH(QString, kept);
        QFETCH(bool, movesToTheServer);
        QFile f(settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written by hand before start(), this leaves a server address in the file and, below, a
        // key in the entry that now belongs to OpenRouter.
        f.write("[server]\naddress=http://127.0.0.1:1/v1\n");
        f.close();
        store(ConnectionSettings::keyName, kept);
        start();
        // A key recognised as OpenRouter's is not handed to the server, which then starts with
        // none.
        QCOMPARE(m_service->config().apiKey, movesToTheServer ? kept : QString());
        // The key is moved, not copied. "local-server-key" ends up under serverKeyName with
        // keyName empty, and the OpenRouter key the other way round.
        QTRY_COMPARE(storedKey(ConnectionSettings::serverKeyName),
                     movesToTheServer ? std::optional<QString>(kept) : std::nullopt);
        QTRY_COMPARE(storedKey(), movesToTheServer ? std::nullopt : std::optional<QString>(kept));
    }

    void withoutKeychainTheKeyLastsTheSession()
    {
        // Set before start(), so that the read at loading fails as well as the later write.
        m_secrets->setFailure("The name org.freedesktop.secrets was not provided");
        start();
        // The user is warned before entering a key, not only after saving it has failed.
        QVERIFY(m_settings->keyNote().contains("kept until Tavix quits"));
        QCOMPARE(m_settings->setKey(testKey), QString());
        QTRY_COMPARE(m_settings->keySource(), ConnectionSettings::KeySource::Session);
        // Once the write has failed, the note also carries the store's own error text.
        QTRY_VERIFY(m_settings->keyNote().contains("org.freedesktop.secrets"));
        QVERIFY(m_settings->keyNote().contains("kept until Tavix quits"));
        QCOMPARE(m_service->config().apiKey, testKey);
        QVERIFY(!m_settings->needsSetup());
        QVERIFY(!fileBytes().contains(testKey.toUtf8()));
    }

    void environmentKeyOverrides()
    {
        qputenv("OPENROUTER_API_KEY", "sk-or-from-environment");
        start();
        QCOMPARE(m_settings->keySource(), ConnectionSettings::KeySource::Environment);
        // The entered key is accepted and stored for later runs, but the one from the environment
        // stays in use.
        QCOMPARE(m_settings->setKey(testKey), QString());
        QCOMPARE(m_service->config().apiKey, QStringLiteral("sk-or-from-environment"));
        QTRY_COMPARE(storedKey(), std::optional<QString>(testKey));
        // Compared again after the write has finished, since its completion must not switch the
        // source to Keychain.
        QCOMPARE(m_settings->keySource(), ConnectionSettings::KeySource::Environment);
    }

    // The environment's key is used as before, and no child process started later (the
    // xdg-open behind a link) is handed it.
    void environmentKeyIsKeptFromChildren()
    {
        qputenv("OPENROUTER_API_KEY", "sk-or-from-environment");
        start();
        QCOMPARE(m_service->config().apiKey, QStringLiteral("sk-or-from-environment"));
        QVERIFY(m_settings->keyFromEnvironment());
        QVERIFY(m_settings->keyNote().contains("From OPENROUTER_API_KEY"));
        QVERIFY(qgetenv("OPENROUTER_API_KEY").isEmpty());
        // QProcess hands a child this process's environment unless told otherwise, and env prints
        // what it received. This shows that the variable was really removed, not merely ignored.
        QProcess child;
        child.start(QStringLiteral("/usr/bin/env"), {});
        QVERIFY(child.waitForFinished(10000));
        const QByteArray seen = child.readAllStandardOutput();
        QVERIFY(seen.contains("PATH=")); // the child was given the rest of the environment
        QVERIFY(!seen.contains("OPENROUTER_API_KEY"));
        QVERIFY(!seen.contains("sk-or-from-environment"));
    }

    void keyOfTheSettingsFileMovesToTheStore()
    {
        QFile f(settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The second group shows that only the key is taken out of the file and unrelated settings
        // survive.
        f.write("[openrouter]\napiKey=" + testKey.toUtf8() + "\n[other]\nkept=1\n");
        f.close();
        start();
        // Compared without waiting: the move to the store is complete by the time loading is
        // announced.
        QCOMPARE(m_settings->keySource(), ConnectionSettings::KeySource::Keychain);
        QCOMPARE(storedKey(), std::optional<QString>(testKey));
        QVERIFY(!fileBytes().contains(testKey.toUtf8()));
        QVERIFY(fileBytes().contains("kept=1"));
        QCOMPARE(m_service->config().apiKey, testKey);
    }

    // Each row fills one column, and the test skips the empty one.
    void badInputIsRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("address");
        // The key is sent in an HTTP header, where a line break would end the header and begin
        // another.
        QTest::newRow("key with a line break") << "sk-or\r\nX-Evil: 1"
                                               << "";
        QTest::newRow("key with a space") << "sk or"
                                          << "";
        QTest::newRow("address without scheme") << ""
                                                << "localhost:8080/v1";
        QTest::newRow("address of another scheme") << ""
                                                   << "file:///etc/passwd";
        QTest::newRow("address with credentials") << ""
                                                  << "http://user:pw@127.0.0.1/v1";
    }
    void badInputIsRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, address);
        start();
        // A valid address and key come first, so that a refused value has something it could
        // wrongly replace.
        QCOMPARE(m_settings->setServerAddress("http://127.0.0.1:1/v1"), QString());
        QCOMPARE(m_settings->setKey(testKey), QString());
        if (!key.isEmpty())
            QVERIFY(!m_settings->setKey(key).isEmpty());
        if (!address.isEmpty())
            QVERIFY(!m_settings->setServerAddress(address).isEmpty());
        // What was kept stays as it was.
        QCOMPARE(m_service->config().apiKey, testKey);
        QCOMPARE(m_settings->serverAddress(), QStringLiteral("http://127.0.0.1:1/v1"));
        // A key typed for the server stays in the server's entry even when it looks like one of
        // OpenRouter's. Only the key left by earlier settings is sorted by its form.
        QTRY_COMPARE(storedKey(ConnectionSettings::serverKeyName), std::optional<QString>(testKey));
    }

    // What the Check button says for each kind of server answer.
    void checkTellsWhatTheServerSaid_data()
    {
        // In the expected messages %1 stands for the server's port, which differs from run to run
        // and is filled in by the test.
        QTest::addColumn<bool>("openRouter");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        // Amounts are shown with two decimals: usage 1.5 and limit 10 become $1.50 and $10.00.
        const QByteArray keyInfo = R"({"data":{"label":"sk-or-v1-012...","usage":1.5,"limit":10}})";
        QTest::newRow("OpenRouter takes the key")
            << true << 200 << keyInfo << QByteArray("application/json") << true
            << "The key works: $1.50 used of a $10.00 limit";
        QTest::newRow("OpenRouter refuses the key")
            << true << 401 << QByteArray(R"({"error":{"message":"No auth credentials found"}})")
            << QByteArray("application/json") << false << "OpenRouter rejected the API key (401)";
        QTest::newRow("own server lists its models")
            << false << 200 << modelList({"llama-3.2-3b", "qwen2.5"})
            << QByteArray("application/json") << true
            << "The server at 127.0.0.1:%1 answers with 2 models";
        QTest::newRow("own server refuses the key")
            << false << 401 << QByteArray("{}") << QByteArray("application/json") << false
            << "The server at 127.0.0.1:%1 rejected the API key (401)";
        QTest::newRow("own server without /models")
            << false << 404 << QByteArray("404 page not found") << QByteArray("text/plain") << false
            << "The server at 127.0.0.1:%1 has no /v1/models there (404): check the address "
               "(it usually ends in /v1)";
        // Status 200 alone does not count as success; the body must be JSON too.
        QTest::newRow("own server answers a web page")
            << false << 200 << QByteArray("<html><body>Welcome</body></html>")
            << QByteArray("text/html") << false
            << "The server at 127.0.0.1:%1 did not answer with JSON: is this the address of an "
               "OpenAI-compatible API?";
        // A well-formed but empty list is a failed check, as there would be no model to talk to.
        QTest::newRow("own server lists nothing")
            << false << 200 << modelList({}) << QByteArray("application/json") << false
            << "The server at 127.0.0.1:%1 answers but offers no model";
    }
    void checkTellsWhatTheServerSaid()
    {
        QFETCH(bool, openRouter);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        m_server->setHandler([&](const ScriptedServer::Request &) {
            return ScriptedServer::status(status, "Status", body, type);
        });
        start();
        if (!openRouter)
            QCOMPARE(m_settings->setServerAddress(m_server->url().toString() + "/v1"), QString());
        QCOMPARE(m_settings->setKey(testKey), QString());
        checkAndWait();
        QCOMPARE(m_settings->checkMessage(), message.arg(m_server->url().port()));
        QCOMPARE(m_settings->checkOk(), ok);
        const ScriptedServer::Request request = m_server->requests().constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        // What is asked depends on the service: OpenRouter is asked about the key itself, another
        // server for its model list.
        QCOMPARE(request.path, openRouter ? QByteArray("/api/v1/key") : QByteArray("/v1/models"));
        QCOMPARE(request.headers.value("authorization"), "Bearer " + testKey.toUtf8());
        // Nothing stored is lost by a failed check.
        QCOMPARE(
            storedKey(openRouter ? ConnectionSettings::keyName : ConnectionSettings::serverKeyName),
            std::optional<QString>(testKey));
        QCOMPARE(m_service->config().apiKey, testKey);
    }

    void modelsOnOfferFollowTheServer()
    {
        m_server->setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::status(200, "OK", modelList({"llama-3.2-3b", "qwen2.5"}));
        });
        start();
        // Created before the address changes, so that it catches the catalog's signal when the
        // list arrives.
        QSignalSpy offered(m_models.get(), &LanguageModelCatalog::changed);
        // The closing slash is accepted, and no check() follows: setting an address fetches the
        // model list by itself.
        QCOMPARE(m_settings->setServerAddress(m_server->url().toString() + "/v1/"), QString());
        QTRY_COMPARE(m_settings->models(), QStringList({"llama-3.2-3b", "qwen2.5"}));
        QVERIFY(!offered.isEmpty());
        QCOMPARE(m_models->offeredModels().size(), 2);
        // The order of the server's answer counts: the first model listed becomes the default.
        QCOMPARE(m_models->defaultModel().apiName, QStringLiteral("llama-3.2-3b"));
        // An assistant on a model this server does not have is answered by its first one.
        QCOMPARE(m_models->model("gpt4o").apiName, QStringLiteral("llama-3.2-3b"));
        QCOMPARE(m_models->model("qwen2.5").apiName, QStringLiteral("qwen2.5"));
        // Titles are asked of the server's first model.
        QCOMPARE(m_models->titleModel().apiName, QStringLiteral("llama-3.2-3b"));
        // The next start reads them again.
        m_models->setServerModels({});
        start();
        QTRY_COMPARE(m_models->offeredModels().size(), 2);
        // Back on OpenRouter the built-in catalog is on offer.
        QCOMPARE(m_settings->setServerAddress(QString()), QString());
        // No waiting here: the built-in list needs no answer from a server.
        QCOMPARE(m_models->offeredModels(), LanguageModelCatalog::builtInModels());
        QCOMPARE(m_models->defaultModel().id, QStringLiteral("gpt4o"));
    }

    void unreachableServerIsSaidSo()
    {
        start();
        // A port nothing listens on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before closing, since serverPort() returns 0 once the server no longer listens. The
        // system picked this port as free, so connecting to it should be refused.
        const quint16 port = closed.serverPort();
        closed.close();
        QCOMPARE(m_settings->setServerAddress(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)),
                 QString());
        // The check was started by setServerAddress() itself.
        QTRY_VERIFY(!m_settings->checking());
        // Only the beginning is compared, as the reason after the colon is left open. A failure
        // prints the whole message.
        QVERIFY2(m_settings->checkMessage().startsWith(
                     QStringLiteral("Could not reach the server at 127.0.0.1:%1: ").arg(port)),
                 qPrintable(m_settings->checkMessage()));
        QVERIFY(!m_settings->checkOk());
        // An unreachable address is kept, unlike a malformed one: the server may simply not be
        // running yet.
        QCOMPARE(m_settings->serverAddress(), QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    }
};

// Supplies a QCoreApplication, whose event loop the waits and the sockets need, without requiring
// a display.
QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"

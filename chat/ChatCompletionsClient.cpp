/*
 * Builds the HTTP requests for an OpenAI-compatible chat API, sends them, and turns the replies
 * into text, model lists, limits or user-facing errors. ChatCompletionsConfig decides first
 * whether OpenRouter or the user's own server is meant, and that choice sets the URLs, the request
 * dialect and the wording of messages. Server checks and titles are read here in one piece when
 * their reply finishes, while a streamed answer is composed here and then handed to
 * startStreamJob. When a server refuses a chat as too long, ChatCompletionsError reads the stated
 * limit out of the text and learnContextLimit stores a lower one, which contextLimit applies to
 * the next request for that model.
 */
#include "chat/ChatCompletionsClient.h"

#include "chat/ChatRequest.h"
#include "chat/StreamJob.h"
#include "core/LanguageModelCatalog.h"
#include "records/AiChat.h"
#include "records/Message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

namespace {
ChatRequest::Dialect dialectOf(const ChatCompletionsConfig &config)
{
    return config.usesOpenRouter() ? ChatRequest::Dialect::OpenRouter : ChatRequest::Dialect::Plain;
}
} // namespace

namespace {
// The most bytes read of a title reply. A longer body is cut here, no longer parses as JSON, and
// so yields no title.
constexpr qsizetype maxTitleBody = 1024 * 1024;

// The first n user-perceived characters: an emoji or accented letter is never cut in half.
QString firstCharacters(const QString &text, int n)
{
    // The finder starts at position 0, so each step ends one whole grapheme and the n-th boundary
    // is where to cut. With n = 2, "abc" has its second boundary at 2 and gives "ab".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == n)
            return text.left(finder.position());
    }
    // Reached when the text has fewer than n characters: the finder returns -1 at the end and the
    // text is kept whole.
    return text;
}

} // namespace

QUrl ChatCompletionsConfig::apiRoot() const
{
    QUrl url = usesOpenRouter() ? baseUrl : serverRoot;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // baseUrl holds only what stands before "/api/v1". The user's own serverRoot must already
    // contain its version part, as nothing is added to it.
    if (usesOpenRouter())
        path += QStringLiteral("/api/v1");
    url.setPath(path);
    return url;
}

namespace {
// Takes its own copy of root and replaces only the path, so host, port and scheme carry over.
QUrl below(QUrl root, const QString &name)
{
    root.setPath(root.path() + QLatin1Char('/') + name);
    return root;
}
} // namespace

QUrl ChatCompletionsConfig::endpoint() const
{
    return below(apiRoot(), QStringLiteral("chat/completions"));
}

QUrl ChatCompletionsConfig::modelsUrl() const
{
    return below(apiRoot(), QStringLiteral("models"));
}

QUrl ChatCompletionsConfig::keyInfoUrl() const
{
    return below(apiRoot(), QStringLiteral("key"));
}

QString ChatCompletionsConfig::serverName() const
{
    if (usesOpenRouter())
        return QStringLiteral("OpenRouter");
    // QUrl::port() gives -1 when the address names no port, and then the host stands alone.
    const QString host = serverRoot.port() > 0
                             ? QStringLiteral("%1:%2").arg(serverRoot.host()).arg(serverRoot.port())
                             : serverRoot.host();
    return QStringLiteral("the server at ") + host;
}

QString ChatCompletionsConfig::takeEnvironmentKey()
{
    const QString key = qEnvironmentVariable("OPENROUTER_API_KEY").trimmed();
    // Must come after the read. A second call finds the variable gone and returns an empty string,
    // so the caller has to keep the first result.
    qunsetenv("OPENROUTER_API_KEY");
    return key;
}

// serverRoot is left empty here, so the result addresses OpenRouter until a caller sets another
// server.
ChatCompletionsConfig ChatCompletionsConfig::fromEnvironment(const QString &environmentKey)
{
    ChatCompletionsConfig config;
    config.apiKey = environmentKey;
    // The settings file is opened only when the environment gave no key; a key from the
    // environment wins over a stored one.
    if (config.apiKey.isEmpty()) {
        const QString file =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/tavix/tavix.conf");
        QSettings settings(file, QSettings::IniFormat);
        config.apiKey = settings.value(QStringLiteral("openrouter/apiKey")).toString().trimmed();
    }
    const QString url = qEnvironmentVariable("TAVIX_OPENROUTER_URL").trimmed();
    // An unset or blank variable leaves the default host of baseUrl in place.
    if (!url.isEmpty())
        config.baseUrl = QUrl(url);
    return config;
}

namespace {
// How servers say a request passes the model's context: OpenAI and vLLM ("maximum context
// length", context_length_exceeded), llama.cpp ("exceeds the available context size"),
// Anthropic through OpenRouter ("prompt is too long"), and others ("context window").
bool isContextLengthError(const QString &detail)
{
    // Matches by wording alone, ignoring case, and "context[ _]length" covers both the prose and
    // the error code form. A refusal phrased otherwise is treated as an ordinary server error, and
    // then isContextLength() is false.
    static const QRegularExpression pattern(
        QStringLiteral("context[ _]length|context size|context window|prompt is too long|"
                       "too many tokens|maximum context"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(detail).hasMatch();
}

QString contextLengthText(const QString &server, const QString &detail)
{
    // Both values go into a single arg() call, which replaces them in one pass, so a "%1" inside
    // the server's own message is left as it is.
    return QStringLiteral("This chat is longer than the model's context: %1 could not take it "
                          "all. Start a new chat, or choose a model with a longer context (%2)")
        .arg(server, detail);
}
} // namespace

bool ChatCompletionsError::isContextLength() const
{
    // Only errors the server itself reported count. A network failure or timeout is not taken for
    // a refusal, whatever its text says.
    return (kind == Kind::Server || kind == Kind::Http) && isContextLengthError(detail);
}

// Reads detail without looking at kind. "maximum context length is 8192 tokens" gives 8192. A
// number too large for qint64 makes toLongLong() return 0, the same as naming none.
qint64 ChatCompletionsError::statedContextLength() const
{
    // OpenAI and vLLM: "maximum context length is 4096 tokens"; llama.cpp: "context size
    // (4096 tokens)"; others: "context window of 4096 tokens", "context length of 4096".
    static const QRegularExpression pattern(
        QStringLiteral("(?:context length is|context size \\(|context window of|context length "
                       "of|context_length[\"']?:?)\\s*(\\d+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(detail);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

QString ChatCompletionsError::text(const QString &server) const
{
    // Compares with the exact string serverName() returns for OpenRouter, so the two must change
    // together.
    const bool openRouter = server == QLatin1String("OpenRouter");
    // The server's name opens most sentences.
    QString Server = server;
    // An empty name has no first character to index.
    if (!Server.isEmpty())
        Server[0] = Server[0].toUpper();
    // Comes before the switch, because these refusals have kind Server or Http and would otherwise
    // get the general wording, without the advice to start a new chat.
    if (isContextLength())
        return contextLengthText(Server, detail);
    switch (kind) {
    case Kind::Cancelled:
        return QStringLiteral("The answer was stopped");
    case Kind::NotConfigured:
        return openRouter ? QStringLiteral("No OpenRouter API key is set: add one in Settings")
                          : QStringLiteral("No server is set: choose one in Settings");
    case Kind::Network:
        return detail.isEmpty() ? QStringLiteral("Could not reach ") + server
                                : QStringLiteral("Could not reach %1: %2").arg(server, detail);
    case Kind::Incomplete:
        return detail.isEmpty()
                   ? QStringLiteral("The answer from %1 was cut off").arg(server)
                   : QStringLiteral("The answer from %1 was cut off: %2").arg(server, detail);
    // For this kind, status holds the cap in characters and no HTTP code. %L1 writes it with the
    // locale's digit grouping, such as 2,000,000 in English.
    case Kind::TooLong:
        return QStringLiteral("The answer was cut off at %L1 characters, the most Tavix keeps "
                              "of one answer")
            .arg(status);
    case Kind::Timeout:
        return detail.isEmpty()
                   ? Server + QStringLiteral(" did not answer in time")
                   : QStringLiteral("%1 did not answer in time: %2").arg(Server, detail);
    case Kind::Decoding:
        return openRouter ? Server + QStringLiteral(" sent a malformed answer")
                          : Server + QStringLiteral(" sent a malformed answer: is it an "
                                                    "OpenAI-compatible server?");
    case Kind::Server:
        return detail.isEmpty() ? Server + QStringLiteral(" reported an error")
                                : QStringLiteral("%1 reported an error: %2").arg(Server, detail);
    case Kind::Http:
        switch (status) {
        case 401:
            return Server + QStringLiteral(" rejected the API key (401)");
        case 402:
            return openRouter ? QStringLiteral("The OpenRouter account is out of credits (402)")
                              : Server + QStringLiteral(" asks for payment (402)");
        // With OpenRouter a 404 is not blamed on the address: it falls through to the general text
        // below, which shows the server's detail.
        case 404:
            if (!openRouter)
                return Server + QStringLiteral(" has no chat endpoint there (404): check the "
                                               "address in Settings (it usually ends in /v1)");
            break;
        case 429:
            return Server + QStringLiteral(" is rate-limiting requests (429)");
        default:
            break;
        }
        {
            // The detail is appended after the placeholders are filled, so percent signs in it are
            // not read as further placeholders.
            QString text = QStringLiteral("%1 answered with an error (%2)").arg(Server).arg(status);
            if (!detail.isEmpty())
                text += QStringLiteral(": ") + detail;
            return text;
        }
    }
    return Server + QStringLiteral(" failed");
}

ChatCompletionsError ChatCompletionsError::noContentFor(int milliseconds)
{
    // Rounds up, so 1500 ms is told as 2 seconds and a short limit is not told as 0.
    const int seconds = (milliseconds + 999) / 1000;
    // Minutes are used only for whole ones: 300000 ms gives "5 minutes", 60000 ms "1 minute" and
    // 90000 ms "90 seconds". The test for at least 60 keeps 0, which also divides evenly, in
    // seconds.
    const QString span = seconds % 60 == 0 && seconds >= 60
                             ? QStringLiteral("%1 minute%2")
                                   .arg(seconds / 60)
                                   .arg(seconds == 60 ? QString() : QStringLiteral("s"))
                             : QStringLiteral("%1 second%2")
                                   .arg(seconds)
                                   .arg(seconds == 1 ? QString() : QStringLiteral("s"));
    return {Kind::Timeout, 0,
            QStringLiteral("no answer text came for %1, so the request was ended").arg(span)};
}

ChatCompletionsClient::ChatCompletionsClient(ChatCompletionsConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_nam(new QNetworkAccessManager(this)),
      m_streamNam(nullptr)
{}

ChatCompletionsClient::~ChatCompletionsClient() = default;

QByteArray ChatCompletionsClient::authorization() const
{
    return QByteArrayLiteral("Bearer ") + m_config.apiKey.toUtf8();
}

void ChatCompletionsClient::setConfig(const ChatCompletionsConfig &config)
{
    // Compared before the assignment, since afterwards both sides would be equal. A change in
    // timeouts or the answer cap alone is stored without a signal.
    const bool changed = config.apiKey != m_config.apiKey || config.baseUrl != m_config.baseUrl ||
                         config.serverRoot != m_config.serverRoot;
    m_config = config;
    if (changed)
        emit configChanged();
}

namespace {
// A body longer than this is cut at the read, fails to parse, and is reported as not being JSON.
constexpr qsizetype maxCheckBody = 8 * 1024 * 1024;
constexpr int checkTimeoutMs = 15000;

// Goes from the transport to the HTTP status to the body, and returns at the first thing that
// rules the server out. ok stays false until a success path sets it, so an early return counts as
// a failure. config must be the one the request was built from, because it decides which shape of
// body is expected.
ChatCompletionsClient::ServerCheck readCheck(QNetworkReply *reply,
                                             const ChatCompletionsConfig &config)
{
    ChatCompletionsClient::ServerCheck result;
    const QString server = config.serverName();
    QString Server = server;
    // serverName() returns a non-empty string in both of its forms, so the first character exists.
    Server[0] = Server[0].toUpper();
    const int status = ChatCompletionsWire::httpStatus(reply);
    if (status == 0) {
        // No HTTP answer at all: the transport's reason, which never holds the key.
        const QString why = reply->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("no answer in time")
                                : reply->errorString();
        result.message = QStringLiteral("Could not reach %1: %2").arg(server, why);
        return result;
    }
    if (status == 401 || status == 403) {
        result.message =
            config.apiKey.isEmpty()
                ? QStringLiteral("%1 needs an API key (%2)").arg(Server).arg(status)
                : QStringLiteral("%1 rejected the API key (%2)").arg(Server).arg(status);
        return result;
    }
    // The message shows the path that was asked, for example "/v1/models", so that a missing "/v1"
    // can be seen.
    if (status == 404) {
        result.message =
            QStringLiteral("%1 has no %2 there (404): check the address (it usually ends in /v1)")
                .arg(Server, reply->url().path());
        return result;
    }
    // Redirects end here as well: checkServer does not follow them, so a 3xx status is reported as
    // an error with its number.
    if (status < 200 || status > 299) {
        result.message = QStringLiteral("%1 answered with an error (%2)").arg(Server).arg(status);
        return result;
    }
    const QByteArray bytes = reply->read(maxCheckBody);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        result.message = QStringLiteral("%1 did not answer with JSON: is this the address of an "
                                        "OpenAI-compatible API?")
                             .arg(Server);
        return result;
    }
    // The same field has two shapes: an object describing the key from OpenRouter, and an array of
    // models from other servers.
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (config.usesOpenRouter()) {
        if (!data.isObject()) {
            result.message = Server + QStringLiteral(" sent an answer without a key description");
            return result;
        }
        // A key description is enough for success; usage and limit only add to the message. Usage
        // 1.5 with limit 10 reads "The key works: $1.50 used of a $10.00 limit", and a null limit
        // leaves out the last part.
        result.ok = true;
        const QJsonObject key = data.toObject();
        result.message = QStringLiteral("The key works");
        const QJsonValue usage = key.value(QStringLiteral("usage"));
        const QJsonValue limit = key.value(QStringLiteral("limit"));
        if (usage.isDouble())
            result.message += QStringLiteral(": $%1 used").arg(usage.toDouble(), 0, 'f', 2);
        if (limit.isDouble())
            result.message += QStringLiteral(" of a $%1 limit").arg(limit.toDouble(), 0, 'f', 2);
        return result;
    }
    if (!data.isArray()) {
        result.message = Server + QStringLiteral(" sent no model list (no \"data\" array)");
        return result;
    }
    // Entries without a usable id, with one over 256 characters, or with one already listed are
    // skipped and do not count towards the 1000. That cap also bounds contains(), which scans the
    // list for each entry.
    for (const QJsonValue &entry : data.toArray()) {
        const QString id = entry.toObject().value(QStringLiteral("id")).toString().trimmed();
        if (!id.isEmpty() && id.size() <= 256 && !result.models.contains(id))
            result.models.append(id);
        if (result.models.size() >= 1000)
            break;
    }
    // Also the outcome when the array had entries but none gave a usable id.
    if (result.models.isEmpty()) {
        result.message = Server + QStringLiteral(" answers but offers no model");
        return result;
    }
    result.ok = true;
    result.message =
        result.models.size() == 1
            ? QStringLiteral("%1 answers with 1 model").arg(Server)
            : QStringLiteral("%1 answers with %2 models").arg(Server).arg(result.models.size());
    return result;
}
} // namespace

// Works on the config passed in and leaves m_config alone, so settings can be tried before
// setConfig() adopts them.
void ChatCompletionsClient::checkServer(const ChatCompletionsConfig &config, QObject *context,
                                        std::function<void(const ServerCheck &)> done)
{
    // Without a key there is nothing to ask OpenRouter. The result is queued so that done runs
    // after this call returns, as it does for a real request.
    if (config.usesOpenRouter() && config.apiKey.isEmpty()) {
        QMetaObject::invokeMethod(
            context,
            [done] {
                done({false, QStringLiteral("No OpenRouter API key is set"), {}});
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(config.usesOpenRouter() ? config.keyInfoUrl() : config.modelsUrl());
    // The header is left out when there is no key, since a user's own server may need none.
    if (!config.apiKey.isEmpty())
        request.setRawHeader("Authorization",
                             QByteArrayLiteral("Bearer ") + config.apiKey.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // When no data moves for this long, Qt aborts the request with OperationCanceledError, which
    // readCheck words as "no answer in time".
    request.setTransferTimeout(checkTimeoutMs);
    QNetworkReply *reply = m_nam->get(request);
    QPointer<QObject> guard(context);
    // The connection hangs on the client and not on context, so the reply is read and released
    // even when context has gone; guard then only holds back done. config is captured by value, so
    // the reply is judged by the settings it was sent with.
    connect(reply, &QNetworkReply::finished, this, [reply, guard, done, config] {
        // Deferred, because the reply is still emitting finished at this point.
        reply->deleteLater();
        const ServerCheck result = readCheck(reply, config);
        if (guard)
            done(result);
    });
}

StreamTask ChatCompletionsClient::streamAnswer(AiChat *chat, bool webSearch, ChunkCallback onChunk,
                                               UsageCallback onUsage, CompleteCallback onComplete,
                                               CostCallback onCost)
{
    auto handle = std::make_shared<StreamHandle>();
    if (!m_config.isConfigured()) {
        // Reported as a failure, later, like every other end.
        QMetaObject::invokeMethod(
            this,
            [onComplete] {
                onComplete(ChatCompletionsError{ChatCompletionsError::Kind::NotConfigured, 0, {}});
            },
            Qt::QueuedConnection);
        return handle;
    }
    QNetworkRequest request(m_config.endpoint());
    request.setRawHeader("Authorization", authorization());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect must not carry the key to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // streamBody fills this with what of the chat the body carries. The handle keeps it, in the
    // form learnContextLimit expects if the server refuses the request as too long.
    ChatRequest::Fit sent;
    const QByteArray body =
        QJsonDocument(ChatRequest::streamBody(chat, webSearch, dialectOf(m_config),
                                              contextLimit(chat), &sent))
            .toJson(QJsonDocument::Compact);
    handle->setSent(sent);

    if (!m_streamNam)
        m_streamNam = new QNetworkAccessManager(this);
    QNetworkAccessManager *nam = m_streamNam;
    // The key and the timeouts are copied now, so a setConfig() before the queued start does not
    // mix new values into a request already built.
    const QString key = m_config.apiKey;
    const StreamTimeouts timeouts{m_config.idleTimeoutMs, m_config.contentTimeoutMs,
                                  m_config.maxAnswerChars};
    // Sent on the next turn of the loop, so that no callback runs within this call.
    QMetaObject::invokeMethod(
        this,
        [=, this] {
            startStreamJob(this, nam, request, body, handle, key, timeouts, onChunk, onUsage,
                           onComplete, onCost);
        },
        Qt::QueuedConnection);
    return handle;
}

// Takes the smaller of the two known limits, where 0 means unknown. Listed 8192 and learned 4096
// give 4096, listed 0 and learned 4096 also 4096, and listed 8192 with nothing learned 8192.
qint64 ChatCompletionsClient::contextLimit(const AiChat *chat) const
{
    const qint64 listed = ChatRequest::contextLength(chat);
    const qint64 learned = m_learnedContext.value(ChatRequest::modelName(chat, false));
    if (learned > 0 && (listed <= 0 || learned < listed))
        return learned;
    return listed;
}

bool ChatCompletionsClient::learnContextLimit(const AiChat *chat, const ChatRequest::Fit &sent,
                                              qint64 statedContext)
{
    if (sent.sent <= 1)
        return false; // the newest prompt alone is too long: nothing can be left out
    // The limit the refused request was held to, read before the insert below replaces the learned
    // value.
    const qint64 before = contextLimit(chat);
    // What was sent, by the count the fit made, less a third; the context the server named
    // where that is less.
    qint64 limit = (sent.tokens + ChatRequest::maxTokens(chat, dialectOf(m_config))) * 2 / 3;
    // The stated context helps only when it is below the limit already in force. If the request
    // was fitted to 8192 and the server names 8192, the count itself was too low, and only the cut
    // by a third makes the next request smaller.
    if (statedContext > 0 && (before <= 0 || statedContext < before))
        limit = std::min(limit, statedContext);
    // The floor of 256 keeps the stored value above 0, which contextLimit would read as nothing
    // learned. A later refusal overwrites the entry.
    m_learnedContext.insert(ChatRequest::modelName(chat, false), std::max<qint64>(limit, 256));
    return true;
}

QFuture<std::optional<QString>> ChatCompletionsClient::generateTitle(const QString &text,
                                                                     UsageCallback onUsage,
                                                                     CostCallback onCost)
{
    // QPromise can only be moved, so a shared pointer lets the reply handler hold it after this
    // function returns. If the client is destroyed first, the handler goes with it and the future
    // finishes as cancelled, without a result.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    // The future is already finished when returned here, unlike streamAnswer, which reports the
    // same condition on a later turn of the loop.
    if (!m_config.isConfigured()) {
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }
    QNetworkRequest request(m_config.endpoint());
    request.setRawHeader("Authorization", authorization());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_config.idleTimeoutMs);
    const LanguageModelCatalog &models =
        m_languageModels ? *m_languageModels : LanguageModelCatalog::builtIn();
    const QByteArray body = QJsonDocument(ChatRequest::titleBody(text, models.titleModel().apiName,
                                                                 dialectOf(m_config)))
                                .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_nam->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [reply, promise, onUsage, onCost] {
        reply->deleteLater();
        // The checks run in a lambda called on the spot, so each early return still reaches
        // addResult() and finish() below. A return from the handler itself would leave the
        // caller's future unfinished.
        const auto result = [&]() -> std::optional<QString> {
            const int status = ChatCompletionsWire::httpStatus(reply);
            if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
                return std::nullopt;
            const QByteArray bytes = reply->read(maxTitleBody);
            const QJsonObject response = QJsonDocument::fromJson(bytes).object();
            const QJsonArray choices = response.value(QStringLiteral("choices")).toArray();
            // Covers a body that is not JSON too: it parses to an empty object, which has no
            // choices. No usage is booked in that case.
            if (choices.isEmpty())
                return std::nullopt;
            // The model answered: what it used is booked even when the title is unusable.
            const QJsonValue usage = response.value(QStringLiteral("usage"));
            // The cost is reported only inside this branch, so onCost is not called when onUsage
            // is empty or the reply has no usage object.
            if (usage.isObject() && onUsage) {
                const auto [prompt, completion] = ChatCompletionsWire::usagePair(usage.toObject());
                onUsage(prompt, completion);
                const std::optional<double> cents =
                    ChatCompletionsWire::usageCents(usage.toObject());
                if (cents && onCost)
                    onCost(*cents);
            }
            // A missing or mistyped level turns into an empty object, so a malformed reply ends at
            // the isString() test below without a check at each step.
            const QJsonValue content = choices.first()
                                           .toObject()
                                           .value(QStringLiteral("message"))
                                           .toObject()
                                           .value(QStringLiteral("content"));
            if (!content.isString())
                return std::nullopt;
            const QString trimmed = content.toString().trimmed();
            if (trimmed.isEmpty())
                return std::nullopt;
            // Cut after trimming, so leading blanks do not use up the allowed characters.
            return firstCharacters(trimmed, ChatRequest::maxTitleCharacters);
        }();
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

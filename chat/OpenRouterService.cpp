#include "chat/OpenRouterService.h"

#include "chat/ChatRequest.h"
#include "chat/SseParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {
constexpr qsizetype maxErrorBody = 64 * 1024;
constexpr qsizetype maxTitleBody = 1024 * 1024;
constexpr int cancelPollMs = 20;

// Server and transport messages end up in the user's view: keep them short, on one line,
// and without the key should a server echo it.
QString scrub(const QString &text, const QString &key)
{
    QString out = text.simplified();
    if (!key.isEmpty())
        out.replace(key, QStringLiteral("[key]"));
    if (out.size() > 200)
        out = out.left(200) + QStringLiteral("…");
    return out;
}

// The message of an OpenRouter error object ({"error": {"message": ..., "code": ...}}).
QString errorMessage(const QJsonObject &error)
{
    const QJsonValue message = error.value(QStringLiteral("message"));
    return message.isString() ? message.toString() : QString();
}

QString errorBodyMessage(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        if (error.isObject())
            return errorMessage(error.toObject());
        if (error.isString())
            return error.toString();
    }
    return QString::fromUtf8(body.left(400));
}

// The first n user-perceived characters: an emoji or accented letter is never cut in half.
QString firstCharacters(const QString &text, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == n)
            return text.left(finder.position());
    }
    return text;
}

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Token counts of a usage object; absent counts are 0.
std::pair<qint64, qint64> usagePair(const QJsonObject &usage)
{
    return {usage.value(QStringLiteral("prompt_tokens")).toInteger(0),
            usage.value(QStringLiteral("completion_tokens")).toInteger(0)};
}
} // namespace

// Owns the network thread's access manager.
class StreamWorker : public QObject {
public:
    QNetworkAccessManager *nam()
    {
        if (!m_nam)
            m_nam = new QNetworkAccessManager(this);
        return m_nam;
    }

private:
    QNetworkAccessManager *m_nam = nullptr;
};

namespace {

// One streamed answer, living on the network thread.
class StreamJob : public QObject {
public:
    StreamJob(StreamTask handle, QString key, int idleTimeoutMs,
              OpenRouterService::ChunkCallback onChunk, OpenRouterService::UsageCallback onUsage,
              OpenRouterService::CompleteCallback onComplete, QObject *parent)
        : QObject(parent), m_handle(std::move(handle)), m_key(std::move(key)),
          m_onChunk(std::move(onChunk)), m_onUsage(std::move(onUsage)),
          m_onComplete(std::move(onComplete))
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            complete(OpenRouterError{OpenRouterError::Kind::Timeout, 0, {}});
        });
        m_cancelPoll.setInterval(cancelPollMs);
        connect(&m_cancelPoll, &QTimer::timeout, this, [this] {
            if (m_handle->isCancelled())
                completeCancelled();
        });
    }

    void start(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &body)
    {
        m_reply = nam->post(request, body);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::readyRead, this, &StreamJob::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &StreamJob::onFinished);
        m_idle.start();
        m_cancelPoll.start();
    }

    void complete(const std::optional<OpenRouterError> &error)
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        m_cancelPoll.stop();
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
        m_onComplete(error);
        deleteLater();
    }

private:
    void onReadyRead()
    {
        if (m_done)
            return;
        m_idle.start();
        const int status = httpStatus(m_reply);
        const QByteArray bytes = m_reply->readAll();
        if (status != 0 && (status < 200 || status > 299)) {
            // The error body is read whole (bounded) and reported at the end.
            m_errorBody.append(bytes.left(maxErrorBody - m_errorBody.size()));
            return;
        }
        if (!m_parser.feed(bytes, [this](const QByteArray &data) { onEvent(data); }))
            fail(OpenRouterError::Kind::Decoding, 0, QStringLiteral("event too large"));
    }

    void onFinished()
    {
        if (m_done)
            return;
        const int status = httpStatus(m_reply);
        if (status != 0 && (status < 200 || status > 299)) {
            m_errorBody.append(m_reply->readAll().left(maxErrorBody - m_errorBody.size()));
            fail(OpenRouterError::Kind::Http, status, errorBodyMessage(m_errorBody));
            return;
        }
        onReadyRead(); // whatever is still buffered
        if (m_done)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(OpenRouterError::Kind::Network, 0, m_reply->errorString());
            return;
        }
        m_parser.finish([this](const QByteArray &data) { onEvent(data); });
        if (m_done)
            return;
        if (m_handle->isCancelled())
            completeCancelled();
        else
            complete(std::nullopt);
    }

    void onEvent(const QByteArray &data)
    {
        if (m_done)
            return;
        const QByteArray trimmed = data.trimmed();
        if (trimmed.isEmpty())
            return;
        if (trimmed == "[DONE]") {
            if (m_handle->isCancelled())
                completeCancelled();
            else
                complete(std::nullopt);
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            fail(OpenRouterError::Kind::Decoding, 0, QStringLiteral("not a JSON object"));
            return;
        }
        const QJsonObject chunk = doc.object();
        const QJsonValue error = chunk.value(QStringLiteral("error"));
        if (!error.isUndefined() && !error.isNull()) {
            const QJsonObject e = error.toObject();
            fail(OpenRouterError::Kind::Server, e.value(QStringLiteral("code")).toInt(),
                 error.isString() ? error.toString() : errorMessage(e));
            return;
        }
        const QJsonValue usageValue = chunk.value(QStringLiteral("usage"));
        const bool hasUsage = usageValue.isObject();
        if (m_handle->isCancelled()) {
            if (hasUsage)
                m_lastUsage = usagePair(usageValue.toObject());
            completeCancelled();
            return;
        }
        const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
        if (!choices.isEmpty()) {
            const QJsonValue content = choices.first()
                                           .toObject()
                                           .value(QStringLiteral("delta"))
                                           .toObject()
                                           .value(QStringLiteral("content"));
            if (content.isString() && !content.toString().isEmpty())
                m_onChunk(content.toString());
        }
        if (hasUsage) {
            m_lastUsage = usagePair(usageValue.toObject());
            m_onUsage(m_lastUsage->first, m_lastUsage->second);
        }
    }

    void completeCancelled()
    {
        if (m_done)
            return;
        if (m_lastUsage)
            m_onUsage(m_lastUsage->first, m_lastUsage->second);
        complete(OpenRouterError{OpenRouterError::Kind::Cancelled, 0, {}});
    }

    void fail(OpenRouterError::Kind kind, int status, const QString &detail)
    {
        complete(OpenRouterError{kind, status, scrub(detail, m_key)});
    }

    StreamTask m_handle;
    QString m_key;
    OpenRouterService::ChunkCallback m_onChunk;
    OpenRouterService::UsageCallback m_onUsage;
    OpenRouterService::CompleteCallback m_onComplete;
    QNetworkReply *m_reply = nullptr;
    SseParser m_parser;
    QByteArray m_errorBody;
    std::optional<std::pair<qint64, qint64>> m_lastUsage;
    QTimer m_idle;
    QTimer m_cancelPoll;
    bool m_done = false;
};

} // namespace

QUrl OpenRouterConfig::endpoint() const
{
    QUrl url = baseUrl;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/v1/chat/completions"));
    return url;
}

OpenRouterConfig OpenRouterConfig::fromEnvironment()
{
    OpenRouterConfig config;
    config.apiKey = qEnvironmentVariable("OPENROUTER_API_KEY").trimmed();
    if (config.apiKey.isEmpty()) {
        const QString file =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/tavix/tavix.conf");
        QSettings settings(file, QSettings::IniFormat);
        config.apiKey = settings.value(QStringLiteral("openrouter/apiKey")).toString().trimmed();
    }
    const QString url = qEnvironmentVariable("TAVIX_OPENROUTER_URL").trimmed();
    if (!url.isEmpty())
        config.baseUrl = QUrl(url);
    return config;
}

QString OpenRouterError::text() const
{
    switch (kind) {
    case Kind::Cancelled: return QStringLiteral("The answer was stopped");
    case Kind::NotConfigured:
        return QStringLiteral("No OpenRouter API key is set (OPENROUTER_API_KEY)");
    case Kind::Network:
        return detail.isEmpty() ? QStringLiteral("Could not reach OpenRouter")
                                : QStringLiteral("Could not reach OpenRouter: ") + detail;
    case Kind::Timeout: return QStringLiteral("OpenRouter did not answer in time");
    case Kind::Decoding: return QStringLiteral("OpenRouter sent a malformed answer");
    case Kind::Server:
        return detail.isEmpty() ? QStringLiteral("OpenRouter reported an error")
                                : QStringLiteral("OpenRouter reported an error: ") + detail;
    case Kind::Http:
        switch (status) {
        case 401: return QStringLiteral("OpenRouter rejected the API key (401)");
        case 402: return QStringLiteral("The OpenRouter account is out of credits (402)");
        case 429: return QStringLiteral("OpenRouter is rate-limiting requests (429)");
        default: {
            QString text = QStringLiteral("OpenRouter answered with an error (%1)").arg(status);
            if (!detail.isEmpty())
                text += QStringLiteral(": ") + detail;
            return text;
        }
        }
    }
    return QStringLiteral("OpenRouter failed");
}

OpenRouterService::OpenRouterService(OpenRouterConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_nam(new QNetworkAccessManager(this)),
      m_worker(new StreamWorker)
{
    m_thread.setObjectName(QStringLiteral("openrouter-stream"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

OpenRouterService::~OpenRouterService()
{
    m_thread.quit();
    m_thread.wait();
}

OpenRouterService *OpenRouterService::shared()
{
    static OpenRouterService *instance =
        new OpenRouterService(OpenRouterConfig::fromEnvironment(), QCoreApplication::instance());
    return instance;
}

QByteArray OpenRouterService::authorization() const
{
    return QByteArrayLiteral("Bearer ") + m_config.apiKey.toUtf8();
}

StreamTask OpenRouterService::streamAnswer(AiChat *chat, bool webSearch, ChunkCallback onChunk,
                                           UsageCallback onUsage, CompleteCallback onComplete)
{
    auto handle = std::make_shared<StreamHandle>();
    if (!m_config.isConfigured()) {
        // Reported as a failure, on the stream's thread like every other end.
        QMetaObject::invokeMethod(
            m_worker,
            [onComplete] {
                onComplete(OpenRouterError{OpenRouterError::Kind::NotConfigured, 0, {}});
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
    const QByteArray body =
        QJsonDocument(ChatRequest::streamBody(chat, webSearch)).toJson(QJsonDocument::Compact);

    StreamWorker *worker = m_worker;
    const QString key = m_config.apiKey;
    const int idle = m_config.idleTimeoutMs;
    QMetaObject::invokeMethod(
        worker,
        [=] {
            auto *job = new StreamJob(handle, key, idle, onChunk, onUsage, onComplete, worker);
            job->start(worker->nam(), request, body);
        },
        Qt::QueuedConnection);
    return handle;
}

QFuture<std::optional<QString>> OpenRouterService::generateTitle(const QString &text,
                                                                 UsageCallback onUsage)
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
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
    const QByteArray body =
        QJsonDocument(ChatRequest::titleBody(text)).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_nam->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [reply, promise, onUsage] {
        reply->deleteLater();
        const auto result = [&]() -> std::optional<QString> {
            const int status = httpStatus(reply);
            if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
                return std::nullopt;
            const QByteArray bytes = reply->read(maxTitleBody);
            const QJsonObject response = QJsonDocument::fromJson(bytes).object();
            const QJsonArray choices = response.value(QStringLiteral("choices")).toArray();
            if (choices.isEmpty())
                return std::nullopt;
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
            const QJsonValue usage = response.value(QStringLiteral("usage"));
            if (usage.isObject() && onUsage) {
                const auto [prompt, completion] = usagePair(usage.toObject());
                onUsage(prompt, completion);
            }
            return firstCharacters(trimmed, 50);
        }();
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

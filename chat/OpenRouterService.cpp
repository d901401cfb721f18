/*
 * Talks to OpenRouter's chat endpoint in two ways. streamAnswer() prepares the request on the
 * caller's thread and queues the job to a StreamWorker living on m_thread, where it is started.
 * generateTitle() makes one plain request through m_nam on the service's own thread and answers
 * through a future. Both take the address and key from OpenRouterConfig. A stream reports failure
 * as an OpenRouterError, whose text() is the wording for it, while a title that fails for whatever
 * reason is simply an empty optional.
 */
#include "chat/OpenRouterService.h"

#include "chat/ChatRequest.h"
#include "chat/StreamJob.h"

#include <QCoreApplication>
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

namespace {
constexpr qsizetype maxTitleBody = 1024 * 1024;

// The first n user-perceived characters: an emoji or accented letter is never cut in half.
QString firstCharacters(const QString &text, int n)
{
    // Counts grapheme boundaries, not UTF-16 units, and cuts at the n-th. A text with fewer than n
    // characters runs out of boundaries and is returned whole. n must be at least 1, as the count
    // never equals 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == n)
            return text.left(finder.position());
    }
    return text;
}

} // namespace

QUrl OpenRouterConfig::endpoint() const
{
    QUrl url = baseUrl;
    // Only the path is replaced, so the base may carry a path of its own: "/proxy/" gives
    // "/proxy/api/v1/chat/completions", without a doubled slash.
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
    // The environment wins over the settings file. As the value is trimmed first, a variable
    // holding only blanks counts as unset.
    if (config.apiKey.isEmpty()) {
        const QString file =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/tavix/tavix.conf");
        QSettings settings(file, QSettings::IniFormat);
        config.apiKey = settings.value(QStringLiteral("openrouter/apiKey")).toString().trimmed();
    }
    // Unlike the key, the address is not looked up in the file; without the variable the default
    // baseUrl stays.
    const QString url = qEnvironmentVariable("TAVIX_OPENROUTER_URL").trimmed();
    if (!url.isEmpty())
        config.baseUrl = QUrl(url);
    return config;
}

QString OpenRouterError::text() const
{
    switch (kind) {
    case Kind::Cancelled:
        return QStringLiteral("The answer was stopped");
    case Kind::NotConfigured:
        return QStringLiteral("No OpenRouter API key is set (OPENROUTER_API_KEY)");
    case Kind::Network:
        return detail.isEmpty() ? QStringLiteral("Could not reach OpenRouter")
                                : QStringLiteral("Could not reach OpenRouter: ") + detail;
    case Kind::Incomplete:
        return detail.isEmpty()
                   ? QStringLiteral("The answer from OpenRouter was cut off")
                   : QStringLiteral("The answer from OpenRouter was cut off: ") + detail;
    case Kind::Timeout:
        return detail.isEmpty() ? QStringLiteral("OpenRouter did not answer in time")
                                : QStringLiteral("OpenRouter did not answer in time: ") + detail;
    case Kind::Decoding:
        return QStringLiteral("OpenRouter sent a malformed answer");
    case Kind::Server:
        return detail.isEmpty() ? QStringLiteral("OpenRouter reported an error")
                                : QStringLiteral("OpenRouter reported an error: ") + detail;
    case Kind::Http:
        // The three statuses with a message of their own ignore detail. Others show it when there
        // is one: 500 with "overloaded" reads "OpenRouter answered with an error (500):
        // overloaded".
        switch (status) {
        case 401:
            return QStringLiteral("OpenRouter rejected the API key (401)");
        case 402:
            return QStringLiteral("The OpenRouter account is out of credits (402)");
        case 429:
            return QStringLiteral("OpenRouter is rate-limiting requests (429)");
        default: {
            QString text = QStringLiteral("OpenRouter answered with an error (%1)").arg(status);
            if (!detail.isEmpty())
                text += QStringLiteral(": ") + detail;
            return text;
        }
        }
    }
    // Reached only if kind matches none of the cases, since each of them returns.
    return QStringLiteral("OpenRouter failed");
}

OpenRouterError OpenRouterError::noContentFor(int milliseconds)
{
    // Rounds up to whole seconds, so 1500 ms reads "2 seconds" and a short limit does not read as
    // 0. Only full minutes are given in minutes: 120000 ms is "2 minutes", 90000 ms is "90
    // seconds".
    const int seconds = (milliseconds + 999) / 1000;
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

OpenRouterService::OpenRouterService(OpenRouterConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_nam(new QNetworkAccessManager(this)),
      m_worker(new StreamWorker)
{
    m_thread.setObjectName(QStringLiteral("openrouter-stream"));
    // The worker is created without a parent because an object with one cannot be moved to another
    // thread.
    m_worker->moveToThread(&m_thread);
    // With no parent to delete it, the worker is deleted as its thread ends; Qt still handles
    // deferred deletions after finished() is emitted.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

OpenRouterService::~OpenRouterService()
{
    // quit() only asks the event loop to end. The wait is needed because destroying a QThread that
    // is still running aborts the program. It blocks until the handler then running on the worker
    // returns.
    m_thread.quit();
    m_thread.wait();
}

OpenRouterService *OpenRouterService::shared()
{
    // Built on the first call, which also reads the configuration once: later changes to the
    // environment or the file are not seen. The application object must exist by then, since as
    // the parent it destroys the service and so stops the thread.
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
    // Shared between the caller and the queued job, so it stays valid whichever lets go first. The
    // caller gets it back before the job has started.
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
    // The body is built here, on the caller's thread, so that the worker receives finished bytes
    // and does not touch the chat while it may be changing.
    const QByteArray body =
        QJsonDocument(ChatRequest::streamBody(chat, webSearch)).toJson(QJsonDocument::Compact);

    // These local copies matter: naming a member inside the [=] lambda would capture this and read
    // the service from the other thread.
    StreamWorker *worker = m_worker;
    const QString key = m_config.apiKey;
    const StreamTimeouts timeouts{m_config.idleTimeoutMs, m_config.contentTimeoutMs};
    QMetaObject::invokeMethod(
        worker,
        [=] {
            startStreamJob(worker, request, body, handle, key, timeouts, onChunk, onUsage,
                           onComplete);
        },
        Qt::QueuedConnection);
    return handle;
}

QFuture<std::optional<QString>> OpenRouterService::generateTitle(const QString &text,
                                                                 UsageCallback onUsage)
{
    // QPromise cannot be copied, so the finished handler shares it through a pointer.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    if (!m_config.isConfigured()) {
        // No request is made without a key; the caller gets a future that has already finished
        // with an empty result.
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }
    QNetworkRequest request(m_config.endpoint());
    request.setRawHeader("Authorization", authorization());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // As with streams, the key must not follow a redirect. A 3xx answer then fails the status test
    // below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A stalled request ends with a network error, so the future still finishes.
    request.setTransferTimeout(m_config.idleTimeoutMs);
    const QByteArray body =
        QJsonDocument(ChatRequest::titleBody(text)).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_nam->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [reply, promise, onUsage] {
        reply->deleteLater();
        // Wrapped in a lambda called on the spot so that each early return still reaches
        // addResult() and finish() below; a future left unfinished would keep its caller waiting.
        const auto result = [&]() -> std::optional<QString> {
            const int status = OpenRouterWire::httpStatus(reply);
            if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
                return std::nullopt;
            // Reads at most maxTitleBody bytes. A longer answer is cut off, no longer parses as
            // JSON and so gives no choices and no title.
            const QByteArray bytes = reply->read(maxTitleBody);
            const QJsonObject response = QJsonDocument::fromJson(bytes).object();
            const QJsonArray choices = response.value(QStringLiteral("choices")).toArray();
            if (choices.isEmpty())
                return std::nullopt;
            // The model answered: what it used is booked even when the title is unusable.
            const QJsonValue usage = response.value(QStringLiteral("usage"));
            // onUsage may be empty. It is called before the content is checked, and before the
            // future finishes.
            if (usage.isObject() && onUsage) {
                const auto [prompt, completion] = OpenRouterWire::usagePair(usage.toObject());
                onUsage(prompt, completion);
            }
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
            // Trimmed before the cut, so leading blanks do not use up the character limit.
            return firstCharacters(trimmed, ChatRequest::maxTitleCharacters);
        }();
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

#include "chat/StreamJob.h"

#include "chat/SseParser.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace ChatCompletionsWire {
int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::pair<qint64, qint64> usagePair(const QJsonObject &usage)
{
    return {usage.value(QStringLiteral("prompt_tokens")).toInteger(0),
            usage.value(QStringLiteral("completion_tokens")).toInteger(0)};
}

std::optional<double> usageCents(const QJsonObject &usage)
{
    const QJsonValue cost = usage.value(QStringLiteral("cost"));
    // A cost that is no finite, non-negative number of dollars is no cost at all.
    if (!cost.isDouble() || !qIsFinite(cost.toDouble()) || cost.toDouble() < 0 ||
        cost.toDouble() > 1e9)
        return std::nullopt;
    return cost.toDouble() * 100.0;
}
} // namespace ChatCompletionsWire

namespace {
constexpr qsizetype maxErrorBody = 64 * 1024;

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

} // namespace

namespace {

// A timeout that work keeps pushing back. Pushing it back only notes the time: restarting a
// timer for each of a stream's fifty pieces a second costs the thread more than reading them.
// The timer wakes once per interval, and then waits out whatever time is left.
class Deadline {
public:
    template <typename Expired> Deadline(QObject *context, int ms, Expired expired) : m_ms(ms)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, context, [this, expired] {
            const qint64 left = m_ms - m_since.elapsed();
            if (left > 0)
                m_timer.start(int(left));
            else
                expired();
        });
    }
    void start()
    {
        m_since.start();
        if (!m_timer.isActive())
            m_timer.start(m_ms);
    }
    void stop() { m_timer.stop(); }
    int interval() const { return m_ms; }

private:
    int m_ms;
    QElapsedTimer m_since;
    QTimer m_timer;
};

// One streamed answer, read on the main thread as its bytes come in.
class StreamJob : public QObject {
public:
    StreamJob(StreamTask handle, QString key, StreamTimeouts timeouts,
              ChatCompletionsClient::ChunkCallback onChunk,
              ChatCompletionsClient::UsageCallback onUsage,
              ChatCompletionsClient::CompleteCallback onComplete,
              ChatCompletionsClient::CostCallback onCost, QObject *parent)
        : QObject(parent), m_handle(std::move(handle)), m_key(std::move(key)),
          m_onChunk(std::move(onChunk)), m_onUsage(std::move(onUsage)),
          m_onComplete(std::move(onComplete)), m_onCost(std::move(onCost)),
          m_maxChars(timeouts.maxChars),
          m_idle(this, timeouts.idleMs,
                 [this] {
                     complete(ChatCompletionsError{ChatCompletionsError::Kind::Timeout, 0, {}});
                 }),
          m_content(this, timeouts.contentMs,
                    [this] { complete(ChatCompletionsError::noContentFor(m_content.interval())); })
    {}

    void start(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &body)
    {
        m_reply = nam->post(request, body);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::readyRead, this, &StreamJob::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &StreamJob::onFinished);
        m_idle.start();
        m_content.start();
        // A Stop, also one that came before the request went out, ends the stream on the next
        // turn of the loop; the connection goes with the job.
        connect(m_handle.get(), &StreamHandle::cancelRequested, this, &StreamJob::completeCancelled,
                Qt::QueuedConnection);
        if (m_handle->isCancelled())
            QMetaObject::invokeMethod(this, &StreamJob::completeCancelled, Qt::QueuedConnection);
    }

    void complete(const std::optional<ChatCompletionsError> &error)
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        m_content.stop();
        m_handle->disconnect(this);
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
        // The status comes with the headers, before any body: looked up once, not per piece.
        if (m_status == 0)
            m_status = ChatCompletionsWire::httpStatus(m_reply);
        const int status = m_status;
        const QByteArray bytes = m_reply->readAll();
        m_receivedBytes += bytes.size();
        if (status != 0 && (status < 200 || status > 299)) {
            // The error body is read whole (bounded) and reported at the end.
            m_errorBody.append(bytes.left(maxErrorBody - m_errorBody.size()));
            return;
        }
        if (m_head.size() < maxHead)
            m_head.append(bytes.left(maxHead - m_head.size()));
        if (!m_parser.feed(bytes, [this](const QByteArray &data) { onEvent(data); }))
            fail(ChatCompletionsError::Kind::Decoding, 0, QStringLiteral("event too large"));
    }

    void onFinished()
    {
        if (m_done)
            return;
        const int status = ChatCompletionsWire::httpStatus(m_reply);
        if (status != 0 && (status < 200 || status > 299)) {
            m_errorBody.append(m_reply->readAll().left(maxErrorBody - m_errorBody.size()));
            fail(ChatCompletionsError::Kind::Http, status, errorBodyMessage(m_errorBody));
            return;
        }
        onReadyRead(); // whatever is still buffered
        if (m_done)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(m_receivedBytes ? ChatCompletionsError::Kind::Incomplete
                                 : ChatCompletionsError::Kind::Network,
                 0, m_reply->errorString());
            return;
        }
        // An event cut off inside its line is a fragment of an answer that was cut off, not a
        // malformed one.
        m_lastEventMayBeCut = m_parser.endsMidLine();
        m_parser.finish([this](const QByteArray &data) { onEvent(data); });
        if (m_done)
            return;
        // Without "[DONE]" the server went away mid-answer, however cleanly it closed.
        if (m_handle->isCancelled())
            completeCancelled();
        else if (m_events == 0 && !isEventStream() && !isJson(m_head))
            // A whole reply that was neither an event stream nor JSON (a web page): the
            // address is not a chat API, which is no cut-off answer.
            fail(ChatCompletionsError::Kind::Decoding, 0, QStringLiteral("not an event stream"));
        else
            fail(ChatCompletionsError::Kind::Incomplete, 0, {});
    }

    static bool isJson(const QByteArray &bytes)
    {
        const QByteArray t = bytes.trimmed();
        return t.startsWith('{') || t.startsWith('[');
    }

    bool isEventStream() const
    {
        return m_reply->header(QNetworkRequest::ContentTypeHeader)
            .toString()
            .contains(QLatin1String("event-stream"), Qt::CaseInsensitive);
    }

    void onEvent(const QByteArray &data)
    {
        ++m_events;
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
            if (m_lastEventMayBeCut)
                fail(ChatCompletionsError::Kind::Incomplete, 0,
                     QStringLiteral("the connection closed in the middle of an event"));
            else
                fail(ChatCompletionsError::Kind::Decoding, 0, QStringLiteral("not a JSON object"));
            return;
        }
        const QJsonObject chunk = doc.object();
        const QJsonValue error = chunk.value(QStringLiteral("error"));
        if (!error.isUndefined() && !error.isNull()) {
            const QJsonObject e = error.toObject();
            fail(ChatCompletionsError::Kind::Server, e.value(QStringLiteral("code")).toInt(),
                 error.isString() ? error.toString() : errorMessage(e));
            return;
        }
        const QJsonValue usageValue = chunk.value(QStringLiteral("usage"));
        const bool hasUsage = usageValue.isObject();
        if (m_handle->isCancelled()) {
            if (hasUsage)
                takeUsage(usageValue.toObject());
            completeCancelled();
            return;
        }
        const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
        if (!choices.isEmpty()) {
            const QJsonObject delta =
                choices.first().toObject().value(QStringLiteral("delta")).toObject();
            const QJsonValue content = delta.value(QStringLiteral("content"));
            // A reasoning model's thoughts show that it is working, though none are shown.
            if (!delta.value(QStringLiteral("reasoning")).toString().isEmpty())
                m_content.start();
            if (content.isString() && !content.toString().isEmpty()) {
                m_content.start();
                if (!takeText(content.toString()))
                    return;
            }
        }
        if (hasUsage) {
            takeUsage(usageValue.toObject());
            reportUsage();
        }
    }

    // Hands a piece on, as far as it fits under the size cap; past the cap the answer ends as
    // cut off (its usage, when the server sent any already, is still reported). False when
    // the stream ended here.
    bool takeText(const QString &piece)
    {
        const qsizetype room = m_maxChars - m_textChars;
        if (piece.size() <= room) {
            m_textChars += piece.size();
            m_onChunk(piece);
            return true;
        }
        if (room > 0) {
            qsizetype cut = room;
            // A surrogate pair stays whole.
            if (piece.at(cut - 1).isHighSurrogate())
                --cut;
            if (cut > 0)
                m_onChunk(piece.left(cut));
        }
        m_textChars = m_maxChars;
        if (m_lastUsage)
            reportUsage();
        complete(ChatCompletionsError{ChatCompletionsError::Kind::TooLong, int(m_maxChars), {}});
        return false;
    }

    void takeUsage(const QJsonObject &usage)
    {
        m_lastUsage = ChatCompletionsWire::usagePair(usage);
        m_lastCost = ChatCompletionsWire::usageCents(usage);
    }

    void reportUsage()
    {
        m_onUsage(m_lastUsage->first, m_lastUsage->second);
        if (m_lastCost && m_onCost)
            m_onCost(*m_lastCost);
    }

    void completeCancelled()
    {
        if (m_done)
            return;
        if (m_lastUsage)
            reportUsage();
        complete(ChatCompletionsError{ChatCompletionsError::Kind::Cancelled, 0, {}});
    }

    void fail(ChatCompletionsError::Kind kind, int status, const QString &detail)
    {
        complete(ChatCompletionsError{kind, status, scrub(detail, m_key)});
    }

    StreamTask m_handle;
    QString m_key;
    ChatCompletionsClient::ChunkCallback m_onChunk;
    ChatCompletionsClient::UsageCallback m_onUsage;
    ChatCompletionsClient::CompleteCallback m_onComplete;
    ChatCompletionsClient::CostCallback m_onCost;
    QNetworkReply *m_reply = nullptr;
    int m_status = 0; // the reply's HTTP status, once known
    SseParser m_parser;
    QByteArray m_errorBody;
    qint64 m_receivedBytes = 0;
    std::optional<std::pair<qint64, qint64>> m_lastUsage;
    std::optional<double> m_lastCost;
    qint64 m_events = 0;
    qsizetype m_maxChars;
    qsizetype m_textChars = 0;
    static constexpr qsizetype maxHead = 64;
    QByteArray m_head; // the first bytes of a successful reply, to tell what it was
    Deadline m_idle;
    Deadline m_content;
    bool m_lastEventMayBeCut = false;
    bool m_done = false;
};

} // namespace

void startStreamJob(QObject *parent, QNetworkAccessManager *nam, const QNetworkRequest &request,
                    const QByteArray &body, StreamTask handle, const QString &key,
                    StreamTimeouts timeouts, ChatCompletionsClient::ChunkCallback onChunk,
                    ChatCompletionsClient::UsageCallback onUsage,
                    ChatCompletionsClient::CompleteCallback onComplete,
                    ChatCompletionsClient::CostCallback onCost)
{
    auto *job = new StreamJob(std::move(handle), key, timeouts, std::move(onChunk),
                              std::move(onUsage), std::move(onComplete), std::move(onCost), parent);
    job->start(nam, request, body);
}

#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AiChat;
class QNetworkAccessManager;
class StreamWorker;

// Where the client sends its requests and with which key. The key is a user setting, never
// built in, and never written to a log line or an error text.
struct OpenRouterConfig {
    QString apiKey;
    QUrl baseUrl = QUrl(QStringLiteral("https://openrouter.ai"));
    // A stream or title request that receives no byte for this long fails.
    int idleTimeoutMs = 120000;
    // A stream that brings no answer text for this long is ended, however many keep-alive
    // comments the server sends meanwhile.
    int contentTimeoutMs = 5 * 60 * 1000;

    bool isConfigured() const { return !apiKey.isEmpty() && baseUrl.isValid(); }
    QUrl endpoint() const;

    // OPENROUTER_API_KEY, else "openrouter/apiKey" in <XDG config>/tavix/tavix.conf;
    // TAVIX_OPENROUTER_URL, else OpenRouter's public host.
    static OpenRouterConfig fromEnvironment();
};

// Why a stream ended early.
struct OpenRouterError {
    enum class Kind {
        Cancelled,
        NotConfigured,
        Network,
        Incomplete,
        Timeout,
        Http,
        Decoding,
        Server
    };
    Kind kind = Kind::Network;
    int status = 0; // HTTP status, or the code of an error inside the stream
    QString detail; // server or transport message, already cleared of the key

    // The stream brought no answer text for this long.
    static OpenRouterError noContentFor(int milliseconds);

    bool isCancellation() const { return kind == Kind::Cancelled; }
    // A short text for the user, e.g. "OpenRouter rejected the API key (401)".
    QString text() const;
};

// Handle of one running answer. Cancelling is cooperative: the stream notices it at its next
// piece or within a few milliseconds, reports the last usage again and ends as cancelled.
class StreamHandle {
public:
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};
using StreamTask = std::shared_ptr<StreamHandle>;

// The only part that talks to the language models: streams answers and asks for titles.
// Streams run on a network thread of their own; their callbacks are called there, one at a
// time and in order, so callers move their effects to the main thread themselves.
class OpenRouterService : public QObject {
    Q_OBJECT
public:
    using ChunkCallback = std::function<void(const QString &piece)>;
    using UsageCallback = std::function<void(qint64 promptTokens, qint64 completionTokens)>;
    using CompleteCallback = std::function<void(const std::optional<OpenRouterError> &error)>;

    explicit OpenRouterService(OpenRouterConfig config, QObject *parent = nullptr);
    ~OpenRouterService() override;

    // The application's instance, configured from the environment on first use (main thread).
    static OpenRouterService *shared();

    bool isConfigured() const { return m_config.isConfigured(); }
    QUrl baseUrl() const { return m_config.baseUrl; }

    // Starts the answer to the chat's latest prompt and returns at once. The request is
    // composed here, on the main thread. onComplete is called exactly once: with no error
    // after "[DONE]", else with the reason (a stream that ends without "[DONE]" was cut off).
    StreamTask streamAnswer(AiChat *chat, bool webSearch, ChunkCallback onChunk,
                            UsageCallback onUsage, CompleteCallback onComplete);

    // Asks the title model for a title of at most 50 characters. Never fails: any error
    // yields no title. onUsage is called at most once, before the result, on the main thread,
    // whenever the model answered with usage, even with a blank title.
    QFuture<std::optional<QString>> generateTitle(const QString &text, UsageCallback onUsage);

private:
    QByteArray authorization() const;

    OpenRouterConfig m_config;
    QNetworkAccessManager *m_nam; // titles, on the main thread
    QThread m_thread;
    StreamWorker *m_worker;
};

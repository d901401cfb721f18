#pragma once

#include "chat/ChatRequest.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AiChat;
class LanguageModelCatalog;
class QNetworkAccessManager;

// Where the client sends its requests and with which key. The key is a user setting, never
// built in, and never written to a log line or an error text. Requests go to OpenRouter
// (baseUrl, a key required) unless serverRoot names another OpenAI-compatible server (a
// llama.cpp server, Ollama, vLLM), which may need no key.
struct ChatCompletionsConfig {
    QString apiKey;
    QUrl baseUrl = QUrl(QStringLiteral("https://openrouter.ai"));
    // The API root of the user's own server ("http://127.0.0.1:8080/v1"); empty: OpenRouter.
    QUrl serverRoot;
    // A stream or title request that receives no byte for this long fails.
    int idleTimeoutMs = 120000;
    // A stream that brings no answer text for this long is ended, however many keep-alive
    // comments the server sends meanwhile.
    int contentTimeoutMs = 5 * 60 * 1000;
    // An answer is cut off once its text passes this many characters: far beyond what any
    // model writes in one answer (a million tokens is about four million characters), and
    // what the view can still show. A server that never ends would otherwise fill memory.
    qsizetype maxAnswerChars = 2'000'000;

    bool usesOpenRouter() const { return serverRoot.isEmpty(); }
    bool isConfigured() const
    {
        return usesOpenRouter() ? !apiKey.isEmpty() && baseUrl.isValid() : serverRoot.isValid();
    }
    // The API root: <baseUrl>/api/v1 for OpenRouter, else serverRoot.
    QUrl apiRoot() const;
    QUrl endpoint() const;   // <root>/chat/completions
    QUrl modelsUrl() const;  // <root>/models
    QUrl keyInfoUrl() const; // <root>/key, OpenRouter's description of a key
    // How messages name the server: "OpenRouter", or "the server at 127.0.0.1:8080".
    QString serverName() const;

    // The key given as OPENROUTER_API_KEY (trimmed), taken out of the process's environment
    // as it is read, so that no child process (xdg-open, the browser behind a link, whatever
    // a library starts) inherits it. Called once, before any other thread runs.
    static QString takeEnvironmentKey();
    // environmentKey (what takeEnvironmentKey gave), else "openrouter/apiKey" in
    // <XDG config>/tavix/tavix.conf; TAVIX_OPENROUTER_URL, else OpenRouter's public host.
    static ChatCompletionsConfig fromEnvironment(const QString &environmentKey);
};

// Why a stream ended early.
struct ChatCompletionsError {
    enum class Kind {
        Cancelled,
        NotConfigured,
        Network,
        Incomplete,
        Timeout,
        Http,
        Decoding,
        Server,
        TooLong // the answer passed the size cap and was cut off there
    };
    Kind kind = Kind::Network;
    // HTTP status, the code of an error inside the stream, or the cap an answer passed
    int status = 0;
    QString detail; // server or transport message, already cleared of the key

    // The stream brought no answer text for this long.
    static ChatCompletionsError noContentFor(int milliseconds);

    bool isCancellation() const { return kind == Kind::Cancelled; }
    // The server refused the request as longer than the model's context.
    bool isContextLength() const;
    // The context the server names in such a refusal ("maximum context length is 8192
    // tokens"), or 0 when it names none.
    qint64 statedContextLength() const;
    // A short text for the user, e.g. "OpenRouter rejected the API key (401)"; `server` is
    // how the server is named (ChatCompletionsConfig::serverName).
    QString text(const QString &server = QStringLiteral("OpenRouter")) const;
};

// Handle of one running answer. Cancelling is cooperative: the stream ends on the next turn
// of the event loop (or at its next piece, whichever comes first), reports the last usage
// again and ends as cancelled. A stream that is gone by then ignores it.
class StreamHandle : public QObject {
    Q_OBJECT
public:
    void cancel()
    {
        if (std::exchange(m_cancelled, true))
            return;
        emit cancelRequested();
    }
    bool isCancelled() const { return m_cancelled; }
    // What of the chat the request carries (nothing for one never sent).
    const ChatRequest::Fit &sent() const { return m_sent; }
    void setSent(const ChatRequest::Fit &sent) { m_sent = sent; }

signals:
    void cancelRequested();

private:
    bool m_cancelled = false;
    ChatRequest::Fit m_sent;
};
using StreamTask = std::shared_ptr<StreamHandle>;

// The only part that talks to the language models: streams answers and asks for titles. Lives
// on the main thread, and so do its streams: Qt Network reads the sockets on a thread of its
// own and hands over what came, so a thread of ours in between would only add a hop per
// piece. Their callbacks are called on the main thread, one at a time, in order, and never
// from within streamAnswer.
class ChatCompletionsClient : public QObject {
    Q_OBJECT
public:
    using ChunkCallback = std::function<void(const QString &piece)>;
    using UsageCallback = std::function<void(qint64 promptTokens, qint64 completionTokens)>;
    using CompleteCallback = std::function<void(const std::optional<ChatCompletionsError> &error)>;
    // What the server says a request cost, in cents (OpenRouter's usage accounting reports
    // "usage.cost" in dollars); called after the usage it came with.
    using CostCallback = std::function<void(double cents)>;

    explicit ChatCompletionsClient(ChatCompletionsConfig config, QObject *parent = nullptr);
    ~ChatCompletionsClient() override;

    bool isConfigured() const { return m_config.isConfigured(); }
    QUrl baseUrl() const { return m_config.baseUrl; }
    const ChatCompletionsConfig &config() const { return m_config; }
    // Takes effect for the next request; answers under way keep what they were sent with.
    void setConfig(const ChatCompletionsConfig &config);
    // The catalog whose title model titles are asked of; the built-in models until set.
    void setLanguageModels(const LanguageModelCatalog *catalog) { m_languageModels = catalog; }

    // What a server said when asked whether it can be used.
    struct ServerCheck {
        bool ok = false;
        QString message;    // for the user, either way; never holds the key
        QStringList models; // the server's model names, from its /models
    };
    // Asks the server of `config` whether it answers and takes the key: OpenRouter describes
    // the key at /key; any other server lists its models at /models. Main thread; `done`
    // runs later, while context lives.
    void checkServer(const ChatCompletionsConfig &config, QObject *context,
                     std::function<void(const ServerCheck &)> done);

    // Starts the answer to the chat's latest prompt and returns at once. The request is
    // composed here, on the main thread. onComplete is called exactly once: with no error
    // after "[DONE]", else with the reason (a stream that ends without "[DONE]" was cut off).
    StreamTask streamAnswer(AiChat *chat, bool webSearch, ChunkCallback onChunk,
                            UsageCallback onUsage, CompleteCallback onComplete,
                            CostCallback onCost = {});

    // A server refused a request to the chat's model as too long for its context, having been
    // sent `sent` messages: the next requests to it send fewer (up to the context it named).
    // Returns false when there is nothing more to leave out.
    bool learnContextLimit(const AiChat *chat, const ChatRequest::Fit &sent, qint64 statedContext);

    // Asks the title model for a title of at most 50 characters. Never fails: any error
    // yields no title. onUsage is called at most once, before the result, on the main thread,
    // whenever the model answered with usage, even with a blank title.
    QFuture<std::optional<QString>> generateTitle(const QString &text, UsageCallback onUsage,
                                                  CostCallback onCost = {});

signals:
    void configChanged();

private:
    QByteArray authorization() const;

    // The context the request for the chat must fit: the catalogue's, or less where a server
    // showed it to be less (0: not known).
    qint64 contextLimit(const AiChat *chat) const;

    ChatCompletionsConfig m_config;
    const LanguageModelCatalog *m_languageModels = nullptr;
    // Per model name, the context a server's refusals showed it to have; for this run only.
    QHash<QString, qint64> m_learnedContext;
    QNetworkAccessManager *m_nam;       // titles and server checks
    QNetworkAccessManager *m_streamNam; // streams, made at the first
};

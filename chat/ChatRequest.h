#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class AiChat;

// What the chat client sends: the built-in prompts and the request bodies composed from a
// chat. Reads records, so it runs on the main thread.
namespace ChatRequest {
// How a server wants a request: OpenRouter's own fields (a list of models to fall back
// through, ":online" for web search), or the plain OpenAI form every other server takes.
enum class Dialect { OpenRouter, Plain };

// The system prompt for chats whose assistant gives none; names the LaTeX service.
QString defaultSystemPrompt();
QString titleSystemPrompt();
// Put before the user's text in a title request (ends with a space).
QString titlePromptPrefix();

// The assistant's system prompt when it has a non-empty one, else the default prompt.
QString systemPrompt(const AiChat *chat);
// System message, then every message oldest first (from the `first` of the chat's sorted
// messages on): its images one per "user" message, then its text (when not empty) as a
// message of its stored role ("user", "assistant", ...).
QJsonArray messages(const AiChat *chat, int first = 0);

// What of a chat goes out when its model takes `contextLength` tokens in all (0: not known,
// everything goes): the newest turns that fit, with room for an answer of `answerTokens`. The
// system prompt and the newest prompt always go; older turns are left out, oldest first, whole.
struct Fit {
    int first = 0;     // of the chat's sorted messages, the first sent
    int sent = 0;      // messages sent (those with text or images)
    int total = 0;     // messages there are to send
    qint64 tokens = 0; // what is sent with the system prompt, by requestTokens
    bool leftOut() const { return sent < total; }
};
Fit fit(const AiChat *chat, qint64 contextLength, qint64 answerTokens);
// What the chat says when earlier messages were left out.
QString leftOutNote(const Fit &fit);
// The tokens a message may take in a request, counted high (a byte of UTF-8 text is taken as a
// third of a token), so that what is sent fits.
qint64 requestTokens(const QString &text, int images = 0);
// The context of the chat's model as the catalogue gives it (0: not known).
qint64 contextLength(const AiChat *chat);
// The answer's token limit within a context: no more than a quarter of a context it would
// otherwise fill (a limit that large could never be met).
qint64 answerLimit(qint64 maxTokens, qint64 contextLength);
// The assistant's model name (or the default entry's of the chat's store), with ":online" for
// web search.
QString modelName(const AiChat *chat, bool webSearch);
double temperature(const AiChat *chat);
// The answer's token limit (max_tokens): the assistant's, else its model's default; 0 sends
// none (a server of the user's own whose limits are not known).
qint64 maxTokens(const AiChat *chat, Dialect dialect);

// The plain form names the model in "model" (Ollama and vLLM refuse a request without it)
// and carries no web search.
// contextLength: the context the request must fit (0: not known, everything goes; -1: the
// catalogue's for the model). `sent`, when given, is told what of the chat the body carries.
QJsonObject streamBody(const AiChat *chat, bool webSearch, Dialect dialect = Dialect::OpenRouter,
                       qint64 contextLength = -1, Fit *sent = nullptr);
// model: the catalog's title model, whose name the request carries.
QJsonObject titleBody(const QString &text, const QString &model,
                      Dialect dialect = Dialect::OpenRouter);
// A title is cut to this many characters.
inline constexpr int maxTitleCharacters = 50;
} // namespace ChatRequest

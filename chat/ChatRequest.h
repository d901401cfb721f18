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
// System message, then every message oldest first: its images one per "user" message, then
// its text (when not empty) as a message of its stored role ("user", "assistant", ...).
QJsonArray messages(const AiChat *chat);
// The assistant's model name (or the default entry's of the chat's store), with ":online" for
// web search.
QString modelName(const AiChat *chat, bool webSearch);
double temperature(const AiChat *chat);
// The answer's token limit (max_tokens): the assistant's, else its model's default; 0 sends
// none (a server of the user's own whose limits are not known).
qint64 maxTokens(const AiChat *chat, Dialect dialect);

// The plain form names the model in "model" (Ollama and vLLM refuse a request without it)
// and carries no web search.
QJsonObject streamBody(const AiChat *chat, bool webSearch, Dialect dialect = Dialect::OpenRouter);
// model: the catalog's title model, whose name the request carries.
QJsonObject titleBody(const QString &text, const QString &model,
                      Dialect dialect = Dialect::OpenRouter);
// A title is cut to this many characters.
inline constexpr int maxTitleCharacters = 50;
} // namespace ChatRequest

#pragma once

#include <QString>

#include <utility>

class AiChat;

// Token counts guessed from text when the service reported none: a quarter token per
// character, rounded up, never below one.
namespace UsageEstimate {
// Characters as the user sees them (an emoji counts once).
qint64 characterCount(const QString &text);
qint64 tokens(qint64 characters);
qint64 completionTokens(const QString &answer);
// The system prompt the request used, then every message of the chat except the last (the
// answer itself), each image counting as 340 characters.
qint64 promptTokens(const AiChat *chat);
// What the next request of the chat carries before its new prompt: the system prompt and every
// message, in characters (images at 340 each).
qint64 nextRequestCharacters(const AiChat *chat);
// What one attached image counts for.
qint64 imageCharacterCount();
// A title request for this prompt text: what it sends, and the longest title it can get back.
std::pair<qint64, qint64> titleTokens(const QString &text);
} // namespace UsageEstimate

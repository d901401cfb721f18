#pragma once

#include "chat/ChatCompletionsClient.h"

#include <QJsonObject>
#include <QNetworkRequest>

#include <limits>

class QNetworkAccessManager;
class QNetworkReply;

struct StreamTimeouts {
    int idleMs;    // no byte at all
    int contentMs; // no answer text (keep-alive comments do not count)
    // The answer's text is cut off past this many characters (see ChatCompletionsConfig).
    qsizetype maxChars = std::numeric_limits<qsizetype>::max();
};

// Sends the request through `nam` and reads its event stream as it comes in, calling back on
// the main thread, one call at a time. The job is a child of `parent` and deletes itself after
// onComplete.
void startStreamJob(QObject *parent, QNetworkAccessManager *nam, const QNetworkRequest &request,
                    const QByteArray &body, StreamTask handle, const QString &key,
                    StreamTimeouts timeouts, ChatCompletionsClient::ChunkCallback onChunk,
                    ChatCompletionsClient::UsageCallback onUsage,
                    ChatCompletionsClient::CompleteCallback onComplete,
                    ChatCompletionsClient::CostCallback onCost = {});

// Reading the server's responses (OpenAI's chat-completions format, with OpenRouter's cost), shared
// by streams, titles and server checks.
namespace ChatCompletionsWire {
int httpStatus(QNetworkReply *reply);
// Token counts of a usage object; absent counts are 0.
std::pair<qint64, qint64> usagePair(const QJsonObject &usage);
// "usage.cost" (dollars) in cents, when the server reported a usable one.
std::optional<double> usageCents(const QJsonObject &usage);
} // namespace ChatCompletionsWire

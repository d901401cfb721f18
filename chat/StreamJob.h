#pragma once

#include "chat/ChatCompletionsClient.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

// The streams' side of the client: its access manager and the streamed answers.
class StreamWorker : public QObject {
public:
    explicit StreamWorker(QObject *parent = nullptr) : QObject(parent) {}
    QNetworkAccessManager *nam();

private:
    QNetworkAccessManager *m_nam = nullptr;
};

struct StreamTimeouts {
    int idleMs;    // no byte at all
    int contentMs; // no answer text (keep-alive comments do not count)
};

// Sends the request and reads its event stream, calling back on the worker's thread. Call
// on that thread. The job deletes itself after onComplete.
void startStreamJob(StreamWorker *worker, const QNetworkRequest &request, const QByteArray &body,
                    StreamTask handle, const QString &key, StreamTimeouts timeouts,
                    ChatCompletionsClient::ChunkCallback onChunk,
                    ChatCompletionsClient::UsageCallback onUsage,
                    ChatCompletionsClient::CompleteCallback onComplete,
                    ChatCompletionsClient::CostCallback onCost = {});

// Reading OpenRouter's responses, shared by streams and titles.
namespace OpenRouterWire {
int httpStatus(QNetworkReply *reply);
// Token counts of a usage object; absent counts are 0.
std::pair<qint64, qint64> usagePair(const QJsonObject &usage);
// "usage.cost" (dollars) in cents, when the server reported a usable one.
std::optional<double> usageCents(const QJsonObject &usage);
} // namespace OpenRouterWire

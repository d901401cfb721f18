/*
 * Turns a stream's callbacks into one ordered log, the joined text, the last error and a count of
 * completions, which a test reads once isDone() is true. The callbacks capture this, so the
 * recorder must stay alive and in place until the stream can no longer call them.
 */
#pragma once

#include "chat/ChatCompletionsClient.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

// Collects a stream's callbacks, which arrive on the main thread's event loop (and checks
// that they do).
class StreamRecorder {
public:
    ChatCompletionsClient::ChunkCallback chunk()
    {
        return [this](const QString &piece) {
            m_text += piece;
            m_log.append(QStringLiteral("chunk:") + piece);
            // Once false it stays false, so a single call on another thread is remembered.
            m_onMainThread = m_onMainThread && isMain();
        };
    }
    ChatCompletionsClient::UsageCallback usage()
    {
        return [this](qint64 prompt, qint64 completion) {
            m_log.append(QStringLiteral("usage:%1/%2").arg(prompt).arg(completion));
        };
    }
    ChatCompletionsClient::CompleteCallback complete()
    {
        return [this](const std::optional<ChatCompletionsError> &error) {
            // Counted rather than flagged, so that a test can notice a stream that completes
            // twice.
            ++m_completions;
            m_error = error;
            // A success logs "complete:" with nothing after it.
            m_log.append(QStringLiteral("complete:") + (error ? error->text() : QString()));
            m_onMainThread = m_onMainThread && isMain();
        };
    }

    bool isDone() const { return m_completions > 0; }
    QString text() const { return m_text; }
    QStringList log() const { return m_log; }
    std::optional<ChatCompletionsError> error() const { return m_error; }
    int completions() const { return m_completions; }
    bool onMainThread() const { return m_onMainThread; }

private:
    static bool isMain()
    {
        return QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    QString m_text;
    QStringList m_log;
    std::optional<ChatCompletionsError> m_error;
    int m_completions = 0;
    bool m_onMainThread = true;
};

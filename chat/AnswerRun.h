#pragma once

#include "chat/OpenRouterService.h"

#include <QMutex>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class AiChat;
class Message;
class QTimer;
struct Lifeline;

// One answer from send to booking: the streamed pieces waiting to be shown, the token counts
// the service reported, and how far finishing has got. The stream's thread only touches what
// the mutex guards (the piece queue and the counts); everything else is main-thread state.
class AnswerRun {
public:
    using Tokens = std::pair<qint64, qint64>;

    // Pieces are shown pieceDelay ms after they arrived; the piece timer is a child of owner.
    AnswerRun(Message *answer, AiChat *chat, int pieceDelay, std::shared_ptr<Lifeline> lifeline,
              QObject *owner);
    AnswerRun(const AnswerRun &) = delete;
    AnswerRun &operator=(const AnswerRun &) = delete;

    Message *answer() const { return m_answer; }
    AiChat *chat() const { return m_chat; }
    QString answerId() const { return m_answerId; }
    const std::shared_ptr<Lifeline> &lifeline() const { return m_lifeline; }
    // Fires when the next waiting piece is due.
    QTimer *pieceTimer() const { return m_pieceTimer; }
    void setStream(StreamTask stream) { m_stream = std::move(stream); }
    void cancelStream();

    // --- on the stream's thread
    // Queues a piece to be shown after the delay. True when the queue was empty, so the main
    // thread has to schedule it; pieces after the end or a Stop are dropped.
    bool queuePiece(const QString &piece);
    void setMessageTokens(qint64 prompt, qint64 completion);
    void setTitleTokens(qint64 prompt, qint64 completion);
    // The stream ended or was stopped: no more pieces are taken.
    void stopAccepting();

    // --- on the main thread
    void schedulePieces();
    // Every piece whose time has come lands in one append, in arrival order. True when none is
    // left waiting; otherwise the timer is set for the next.
    bool appendDuePieces();

    void setTitlePending(bool pending) { m_titlePending = pending; }
    // Stopped by the user: how the stream ends after that is no error.
    void markStopped() { m_stopped = true; }
    bool wasStopped() const { return m_stopped; }
    void setError(const OpenRouterError &error) { m_error = error; }
    // The answer is complete as far as the user is concerned; booking follows once its title
    // and its pieces are in.
    void beginFinishing() { m_finishing = true; }
    // True once: when the answer is finishing, its title is in and every piece has landed.
    bool takeBooking();
    // The tokens to book: those reported for the answer and its title, or, when none were,
    // an estimate from the text (none for a request that failed before any text).
    Tokens bookedTokens() const;
    // Drops the piece timer; the run is done.
    void release();

private:
    struct Piece {
        qint64 dueMs;
        QString text;
    };

    QPointer<Message> m_answer;
    QPointer<AiChat> m_chat;
    QString m_answerId;
    StreamTask m_stream;
    int m_pieceDelay = 300;
    std::shared_ptr<Lifeline> m_lifeline;

    mutable QMutex m_mutex;
    bool m_accepting = true; // pieces are still taken (no Stop, no end yet)
    bool m_receivedText = false;
    std::optional<Tokens> m_messageTokens;
    std::optional<Tokens> m_titleTokens;
    std::deque<Piece> m_pending;

    QTimer *m_pieceTimer = nullptr;
    bool m_titlePending = false;
    bool m_stopped = false;
    bool m_finishing = false;
    bool m_bookingScheduled = false;
    std::optional<OpenRouterError> m_error;
};

#pragma once

#include "chat/ChatCompletionsClient.h"
#include "chat/ShowPace.h"
#include "core/UsageMeter.h"
#include "records/Message.h"

#include <QMutex>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class AiChat;
class QTimer;
struct Lifeline;

// One answer from send to booking: the streamed pieces waiting to be shown, the text not yet
// in the journal, the token counts the service reported, what the request was (for the
// booking), and how far finishing has got. The stream's thread only touches what the mutex
// guards (the piece queue, the unjournaled text and the counts); everything else is
// main-thread state.
//
// Finishing has two steps, each taken once: settling (every piece landed: the answer's text,
// its ending and counts are saved) and booking (its title is in too: it goes to metering).
class AnswerRun {
public:
    using Tokens = std::pair<qint64, qint64>;

    // Pieces are shown pieceDelay ms after they arrived, gathered so that the text grows at
    // the show pace (at most about 15 times a second; the first piece at once): everything that
    // follows the answer's text, from its markdown to the pane's scrolling, then runs at that
    // pace rather than once per piece. The timers are children of owner.
    AnswerRun(Message *answer, AiChat *chat, int pieceDelay, std::shared_ptr<Lifeline> lifeline,
              QObject *owner);
    AnswerRun(const AnswerRun &) = delete;
    AnswerRun &operator=(const AnswerRun &) = delete;

    Message *answer() const { return m_answer; }
    AiChat *chat() const { return m_chat; }
    QString answerId() const { return m_answerId; }
    QUuid messageId() const { return m_messageId; }
    const std::shared_ptr<Lifeline> &lifeline() const { return m_lifeline; }
    // Fires when the next waiting piece is due.
    QTimer *pieceTimer() const { return m_pieceTimer; }
    // Fires while the answer streams, when the text that arrived meanwhile goes to the journal.
    QTimer *journalTimer() const { return m_journalTimer; }
    void setStream(StreamTask stream) { m_stream = std::move(stream); }
    void cancelStream();

    // What the request was, fixed when it is sent: a later change of the chat's assistant or
    // the chat's deletion does not change what the answer is booked as.
    void setRequest(const QString &modelApiName, bool webSearch, qint64 promptEstimate);
    QString modelApiName() const { return m_modelApiName; }
    // How error texts name the server the request went to.
    void setServerName(const QString &name) { m_serverName = name; }
    bool webSearch() const { return m_webSearch; }
    qint64 promptEstimate() const { return m_promptEstimate; }

    // --- on the stream's thread
    // Queues a piece to be shown after the delay. True when the queue was empty, so the main
    // thread has to schedule it; pieces after the end or a Stop are dropped.
    bool queuePiece(const QString &piece);
    void setMessageTokens(qint64 prompt, qint64 completion);
    void setTitleTokens(qint64 prompt, qint64 completion);
    // What the server said the answer and the title cost, in cents.
    void setMessageCost(double cents);
    void setTitleCost(double cents);
    // The stream ended or was stopped: no more pieces are taken.
    void stopAccepting();

    // --- on the main thread
    // Sets the timer for the next waiting piece, or brings it forward (the stream has ended).
    void schedulePieces();
    // Every piece whose time has come (all of them once the stream has ended) lands in one
    // append, in arrival order. True when none is left waiting; otherwise the timer is set for
    // the next.
    bool appendDuePieces();
    // Every waiting piece lands now, due or not (the app is quitting).
    void appendAllPieces();
    // The text that arrived since the last call, for the journal.
    QString takeUnjournaled();

    bool titlePending() const { return m_titlePending; }
    // A title was asked for; `estimate` is what it would cost if it never says.
    void startTitle(Tokens estimate)
    {
        m_titlePending = true;
        m_titleEstimate = estimate;
    }
    void titleDone() { m_titlePending = false; }
    // Stops waiting for a title still under way (the app quits): the request reached the
    // model, so what it reported so far is booked, or else its estimate.
    void abandonTitle();
    // Stopped by the user (or as the app quits: `why` says so): how the stream ends after
    // that is no error.
    void markStopped(const QString &why = {})
    {
        m_stopped = true;
        m_stopReason = why;
    }
    bool wasStopped() const { return m_stopped; }
    void setError(const ChatCompletionsError &error) { m_error = error; }
    // How the answer ended, as its mark says.
    Message::Ending ending() const;
    QString endingDetail() const;

    // The answer is complete as far as the user is concerned; settling and booking follow.
    void beginFinishing() { m_finishing = true; }
    bool isFinishing() const { return m_finishing; }
    // True once: when the answer is finishing and every piece has landed.
    bool takeSettling();
    // True once: when the answer is settled and its title is in.
    bool takeBooking();
    // True once: the booking is handed to metering now (the caller books).
    bool takeHandOver();
    // The tokens to book: those reported for the answer and its title, or, when none were,
    // an estimate from the text (none for a request that failed before any text).
    Tokens bookedTokens() const;
    // The booking as metering takes it.
    UsageBooking booking() const;
    // Drops the timers; the run is done.
    void release();

private:
    struct Piece {
        qint64 dueMs;
        QString text;
    };

    QPointer<Message> m_answer;
    QPointer<AiChat> m_chat;
    QString m_answerId;
    QUuid m_messageId;
    QUuid m_chatId;
    StreamTask m_stream;
    int m_pieceDelay = 300;
    std::shared_ptr<Lifeline> m_lifeline;
    QString m_modelApiName;
    QString m_serverName = QStringLiteral("OpenRouter");
    bool m_webSearch = false;
    qint64 m_promptEstimate = 0;

    mutable QMutex m_mutex;
    bool m_accepting = true; // pieces are still taken (no Stop, no end yet)
    bool m_receivedText = false;
    std::optional<Tokens> m_messageTokens;
    std::optional<Tokens> m_titleTokens;
    std::optional<double> m_messageCost;
    std::optional<double> m_titleCost;
    std::deque<Piece> m_pending;
    QString m_unjournaled;
    ShowPace m_pace; // main thread

    QTimer *m_pieceTimer = nullptr;
    QTimer *m_journalTimer = nullptr;
    bool m_titlePending = false;
    Tokens m_titleEstimate{0, 0};
    bool m_stopped = false;
    QString m_stopReason;
    bool m_finishing = false;
    bool m_settled = false;
    bool m_bookingScheduled = false;
    bool m_handedOver = false;
    std::optional<ChatCompletionsError> m_error;
};

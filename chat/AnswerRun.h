#pragma once

#include "chat/ChatCompletionsClient.h"
#include "chat/ShowPace.h"
#include "core/UsageMeter.h"
#include "records/Message.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class AiChat;

// One answer from send to booking: the streamed pieces waiting to be shown, the text not yet
// in the journal, the token counts the service reported, what the request was (for the
// booking), and how far finishing has got. Main thread only, like the stream that feeds it.
//
// Finishing goes through the stages below: settling (every piece landed: the answer's text,
// its ending and counts are saved) and booking (its title is in too: it goes to metering).
class AnswerRun {
public:
    using Tokens = std::pair<qint64, qint64>;

    // Pieces are shown pieceDelay ms after they arrived, gathered so that the text grows at
    // the show pace (at most about 15 times a second; the first piece at once): everything that
    // follows the answer's text, from its markdown to the pane's scrolling, then runs at that
    // pace rather than once per piece. The timers are children of owner.
    AnswerRun(Message *answer, AiChat *chat, int pieceDelay, QObject *owner);
    AnswerRun(const AnswerRun &) = delete;
    AnswerRun &operator=(const AnswerRun &) = delete;

    Message *answer() const { return m_answer; }
    AiChat *chat() const { return m_chat; }
    QString answerId() const { return m_answerId; }
    QUuid messageId() const { return m_messageId; }
    // Fires when the next waiting piece is due.
    QTimer *pieceTimer() const { return m_pieceTimer; }
    // Fires while the answer streams, when the text that arrived meanwhile goes to the journal.
    QTimer *journalTimer() const { return m_journalTimer; }
    void setStream(StreamTask stream) { m_stream = std::move(stream); }
    const StreamTask &stream() const { return m_stream; }
    void cancelStream();

    // What the request was, fixed when it is sent: a later change of the chat's assistant or
    // the chat's deletion does not change what the answer is booked as.
    void setRequest(const QString &modelApiName, bool webSearch, qint64 promptEstimate);
    QString modelApiName() const { return m_modelApiName; }
    // How error texts name the server the request went to.
    void setServerName(const QString &name) { m_serverName = name; }
    bool webSearch() const { return m_webSearch; }
    qint64 promptEstimate() const { return m_promptEstimate; }

    // --- what the stream reports
    // Queues a piece to be shown after the delay. True when the queue was empty, so the caller
    // has to schedule it; pieces after the end or a Stop are dropped.
    bool queuePiece(const QString &piece);
    void setMessageTokens(qint64 prompt, qint64 completion);
    void setTitleTokens(qint64 prompt, qint64 completion);
    // What the server said the answer and the title cost, in cents.
    void setMessageCost(double cents);
    void setTitleCost(double cents);
    // The stream ended or was stopped: no more pieces are taken.
    void stopAccepting();
    // The request is sent again (shorter, after the server found it too long for the model's
    // context): pieces are taken again. Only before any text arrived.
    void resumeAccepting() { m_accepting = !m_stopped; }
    bool receivedText() const { return m_receivedText; }
    int contextRetries() const { return m_contextRetries; }
    void countContextRetry() { ++m_contextRetries; }

    // --- showing the pieces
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

    // How far the answer has got. Each step is taken once, in this order, whichever of Stop,
    // its stream's end, its chat's deletion or the quit comes first.
    enum class Stage {
        Streaming, // its stream runs (or is being stopped)
        Settling,  // complete as far as the user is concerned; its last pieces are landing
        Settled,   // its text, ending and counts are saved; its title may still be under way
        Booking,   // its title is in too: handed to metering on the next turn of the loop
        Booked,    // handed to metering; the run is done
    };
    Stage stage() const { return m_stage; }
    void setStage(Stage stage) { m_stage = stage; }
    bool isFinishing() const { return m_stage != Stage::Streaming; }
    // Every piece that arrived has landed in the answer.
    bool piecesLanded() const { return m_pending.empty(); }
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
    QString m_modelApiName;
    QString m_serverName = QStringLiteral("OpenRouter");
    bool m_webSearch = false;
    qint64 m_promptEstimate = 0;

    bool m_accepting = true; // pieces are still taken (no Stop, no end yet)
    bool m_receivedText = false;
    int m_contextRetries = 0;
    std::optional<Tokens> m_messageTokens;
    std::optional<Tokens> m_titleTokens;
    std::optional<double> m_messageCost;
    std::optional<double> m_titleCost;
    std::deque<Piece> m_pending;
    QString m_unjournaled;
    ShowPace m_pace;

    // The owner's: gone with it, while a stream's last callback may still hold the run.
    QPointer<QTimer> m_pieceTimer;
    QPointer<QTimer> m_journalTimer;
    bool m_titlePending = false;
    Tokens m_titleEstimate{0, 0};
    bool m_stopped = false;
    QString m_stopReason;
    Stage m_stage = Stage::Streaming;
    std::optional<ChatCompletionsError> m_error;
};

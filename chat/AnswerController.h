#pragma once

#include "chat/ChatCompletionsClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class AiChat;
class AnswerBookings;
class AnswerRun;
class Message;
class RecordStore;
class UsageMeter;

// The answers: sends a prompt, streams its answer into the chat, stops it, keeps its text in
// the journal while it arrives, and once it has ended saves it and hands it to metering
// (booking). Also finishes what an earlier run of the app left unbooked. Main thread.
//
// Every answer not yet booked is one run in one list, each at its own stage (AnswerRun::Stage).
// Record identities the window compares against (isLoadingFor, lastErrorMessageId) are a
// record's idText (upper-case UUID); the empty string means none.
class AnswerController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("records/Message.h")
    // The answer being generated; it stays a second after the stream ended.
    Q_PROPERTY(
        QString isLoadingFor READ isLoadingFor WRITE setIsLoadingFor NOTIFY isLoadingForChanged)
    // The answer whose request failed last, and why, for the user.
    Q_PROPERTY(QString lastErrorMessageId READ lastErrorMessageId NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastErrorText READ lastErrorText NOTIFY lastErrorChanged)
    // Per answer (idText) of this run, what the chat says when the request left earlier
    // messages out to fit the model's context.
    Q_PROPERTY(QVariantMap contextNotes READ contextNotes NOTIFY contextNotesChanged)
public:
    // Bookings go to `meter`; without one they stay in the journal for a later start.
    AnswerController(RecordStore *store, ChatCompletionsClient *client, UsageMeter *meter,
                     QObject *parent = nullptr);
    ~AnswerController() override;

    ChatCompletionsClient *client() const { return m_client; }

    // How long a streamed piece waits before it is shown, and how long the loading mark stays
    // after an answer ended. Tests shorten them.
    void setPieceDelay(int ms) { m_pieceDelay = ms; }
    void setResetDelay(int ms) { m_resetDelay = ms; }

    QString isLoadingFor() const { return m_isLoadingFor; }
    void setIsLoadingFor(const QString &id);
    // Sending waits until the answer under way has ended (and its mark cleared).
    bool isAnswering() const { return !m_isLoadingFor.isEmpty(); }
    QString lastErrorMessageId() const { return m_lastErrorMessageId; }
    QString lastErrorText() const { return m_lastErrorText; }
    QVariantMap contextNotes() const { return m_contextNotes; }

    // Stores the prompt (with these images, as dropped) and an empty answer in the chat, and
    // starts streaming the answer; a chat without a title gets one asked for.
    void send(AiChat *chat, const QString &text, const QList<QByteArray> &images, bool webSearch);
    // Stops the answer under way: the text that arrived is kept and booked.
    Q_INVOKABLE void stop();

    // Deleting chats, in two steps around the deletion: the answers still arriving in them
    // are stopped first, and finished (saved, booked: they reached the model) once the chats
    // are gone.
    void stopAnswersIn(const QList<AiChat *> &chats);
    void finishStoppedAnswers();

    // Ends every answer still under way at once, because the app quits or the user signs out
    // (`why` says which, under the answer): the text that arrived is kept, the answer saved,
    // marked as stopped and handed to metering, without waiting for its title. Then waits up
    // to waitMs for metering to confirm; an answer it could not confirm stays in the journal
    // and is booked at the next start. True when every booking was confirmed.
    bool stopAllAnswers(const QString &why, int waitMs);
    // Finishes what the last run left in the journal: an answer that was still arriving when
    // the app was killed keeps the text that reached the journal, is marked as interrupted
    // and booked at its estimate; an answer saved but not confirmed as booked is handed to
    // metering again (which charges an answer once). Call once at start, before any send.
    void recoverInterruptedAnswers();
    // Answers handed to metering that it has not confirmed yet.
    int unconfirmedBookings() const;

signals:
    void isLoadingForChanged();
    void lastErrorChanged();
    void contextNotesChanged();
    // An answer's token counts were fixed and handed to metering.
    void answerBooked(Message *answer);
    // Metering has confirmed (or finally refused) every answer handed to it.
    void bookingsConfirmed();

private:
    using Run = std::shared_ptr<AnswerRun>;
    void start(AiChat *chat, Message *prompt, Message *answer, bool webSearch);
    // Sends the run's request and streams its answer in.
    void startStream(const Run &run);
    // Notes on the answer whether its request (what it carries: `fit`) left earlier messages
    // out.
    void noteContextFit(const Run &run, const ChatRequest::Fit &fit);
    void startTitle(const Run &run, const QString &text, std::pair<qint64, qint64> estimate);
    void streamCompleted(const Run &run, const std::optional<ChatCompletionsError> &error);
    void halt(const Run &run, const QString &why = {});
    void finish(const Run &run);
    // Takes the run as far as it can go now: settles it once its pieces are in, and books it
    // once its title is in too, on the next turn of the loop or (bookNow) at once.
    void advance(const Run &run, bool bookNow = false);
    void settle(const Run &run);
    void book(const Run &run);
    void writeJournal(const Run &run);
    void setLastError(const QString &messageId, const QString &text);
    // The run of the answer still streaming, if any (there is at most one).
    Run streamingRun() const;
    Run runOf(const QString &answerId) const;

    RecordStore *m_store;
    ChatCompletionsClient *m_client;
    UsageMeter *m_meter;
    AnswerBookings *m_bookings;
    QList<Run> m_runs; // every answer not yet booked
    QString m_isLoadingFor;
    QString m_lastErrorMessageId;
    QString m_lastErrorText;
    QVariantMap m_contextNotes;
    int m_pieceDelay = 300;
    int m_resetDelay = 1000;
};

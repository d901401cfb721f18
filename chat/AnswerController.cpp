#include "chat/AnswerController.h"

#include "chat/AnswerBookings.h"
#include "chat/AnswerRun.h"
#include "chat/ChatLog.h"
#include "chat/ChatRequest.h"
#include "chat/UsageEstimate.h"
#include "core/UsageMeter.h"
#include "records/AImage.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/RecordStore.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
const QString newChatTitle = QStringLiteral("New Chat");
} // namespace

AnswerController::AnswerController(RecordStore *store, ChatCompletionsClient *client,
                                   UsageMeter *meter, QObject *parent)
    : QObject(parent), m_store(store), m_client(client), m_meter(meter),
      m_bookings(new AnswerBookings(store, meter, this))
{
    connect(m_bookings, &AnswerBookings::confirmed, this, &AnswerController::bookingsConfirmed);
}

AnswerController::~AnswerController()
{
    // Streams still running end; their callbacks find this controller gone.
    for (const Run &run : std::as_const(m_runs))
        run->cancelStream();
}

void AnswerController::setIsLoadingFor(const QString &id)
{
    if (m_isLoadingFor == id)
        return;
    m_isLoadingFor = id;
    emit isLoadingForChanged();
}

void AnswerController::setLastError(const QString &messageId, const QString &text)
{
    if (m_lastErrorMessageId == messageId && m_lastErrorText == text)
        return;
    m_lastErrorMessageId = messageId;
    m_lastErrorText = text;
    emit lastErrorChanged();
}

AnswerController::Run AnswerController::streamingRun() const
{
    for (const Run &run : m_runs) {
        if (run->stage() == AnswerRun::Stage::Streaming)
            return run;
    }
    return {};
}

AnswerController::Run AnswerController::runOf(const QString &answerId) const
{
    if (answerId.isEmpty())
        return {};
    for (const Run &run : m_runs) {
        if (run->answerId() == answerId)
            return run;
    }
    return {};
}

void AnswerController::send(AiChat *chat, const QString &text, const QList<QByteArray> &images,
                            bool webSearch)
{
    auto *prompt = new Message(Message::Role::User, text, chat);
    m_store->insert(prompt);
    chat->appendMessage(prompt);

    auto *answer = new Message(Message::Role::Assistant, QString(), chat);
    m_store->insert(answer);
    answer->setUsedWebSearch(webSearch);
    answer->setEnding(Message::Ending::Streaming);

    setLastError(QString(), QString());
    for (const QByteArray &data : images) {
        if (data.size() > AImage::maxDataBytes)
            continue; // refused where it entered; never stored
        auto *image = new AImage(data, prompt);
        m_store->insert(image);
    }
    start(chat, prompt, answer, webSearch);
}

void AnswerController::start(AiChat *chat, Message *prompt, Message *answer, bool webSearch)
{
    auto run = std::make_shared<AnswerRun>(answer, chat, m_pieceDelay, this);
    std::weak_ptr<AnswerRun> weak = run;
    connect(run->pieceTimer(), &QTimer::timeout, this, [this, weak] {
        if (auto r = weak.lock(); r && r->appendDuePieces())
            advance(r);
    });
    m_runs.append(run);
    setIsLoadingFor(run->answerId());

    chat->appendMessage(answer);
    chat->setUpdatedAt(QDateTime::currentDateTimeUtc());
    run->setServerName(m_client->config().serverName());
    run->setRequest(ChatRequest::modelName(chat, false), webSearch,
                    UsageEstimate::promptTokens(chat));

    // The prompt and the empty answer (marked as arriving) are on disk before the request
    // goes out, and so is the answer's journal entry. From here the answer's row is written
    // once, when it ends; its text goes to the journal meanwhile.
    m_store->save();
    const bool needsTitle = chat->title().isEmpty() || chat->title() == newChatTitle;
    const AnswerRun::Tokens titleEstimate =
        needsTitle ? UsageEstimate::titleTokens(prompt->content()) : AnswerRun::Tokens{0, 0};
    if (AnswerJournal *journal = m_store->journal()) {
        journal->begin({answer->id(),
                        chat->id(),
                        run->modelApiName(),
                        webSearch,
                        run->promptEstimate(),
                        titleEstimate.first,
                        titleEstimate.second,
                        {},
                        m_meter ? m_meter->payer() : QString()});
        connect(run->journalTimer(), &QTimer::timeout, this, [this, weak] {
            if (auto r = weak.lock())
                writeJournal(r);
        });
        run->journalTimer()->start();
    }
    m_store->deferWrites(answer);

    if (needsTitle)
        startTitle(run, prompt->content(), titleEstimate);

    startStream(run);
}

void AnswerController::startStream(const Run &run)
{
    // The stream calls back on this thread, from within its reads. A stream may outlive this
    // controller (it ends on its next turn after the cancel): then it finds the controller gone.
    QPointer<AnswerController> self(this);
    auto onChunk = [self, run](const QString &piece) {
        if (run->queuePiece(piece) && self)
            run->schedulePieces();
    };
    auto onUsage = [run](qint64 prompt, qint64 completion) {
        run->setMessageTokens(prompt, completion);
    };
    auto onComplete = [self, run](const std::optional<ChatCompletionsError> &error) {
        run->stopAccepting();
        // Finished on a turn of its own, not from within the stream's last read.
        if (self)
            QMetaObject::invokeMethod(
                self, [self, run, error] { self->streamCompleted(run, error); },
                Qt::QueuedConnection);
    };
    auto onCost = [run](double cents) { run->setMessageCost(cents); };
    const StreamTask stream =
        m_client->streamAnswer(run->chat(), run->webSearch(), onChunk, onUsage, onComplete, onCost);
    run->setStream(stream);
    noteContextFit(run, stream->sent());
}

void AnswerController::noteContextFit(const Run &run, const ChatRequest::Fit &fit)
{
    const QString note = fit.leftOut() ? ChatRequest::leftOutNote(fit) : QString();
    if (m_contextNotes.value(run->answerId()).toString() == note)
        return;
    if (note.isEmpty())
        m_contextNotes.remove(run->answerId());
    else
        m_contextNotes.insert(run->answerId(), note);
    emit contextNotesChanged();
}

void AnswerController::startTitle(const Run &run, const QString &text, AnswerRun::Tokens estimate)
{
    run->startTitle(estimate);
    std::weak_ptr<AnswerRun> weak = run;
    auto onUsage = [weak](qint64 prompt, qint64 completion) {
        if (auto r = weak.lock())
            r->setTitleTokens(prompt, completion);
    };
    auto done = [this, run](const std::optional<QString> &title) {
        if (title && run->chat()) {
            run->chat()->setTitle(*title);
            m_store->save();
        } else if (!title) {
            qCDebug(lcChat) << "no title came for the chat of answer" << run->answerId();
        }
        run->titleDone();
        advance(run);
    };
    auto onCost = [weak](double cents) {
        if (auto r = weak.lock())
            r->setTitleCost(cents);
    };
    m_client->generateTitle(text, onUsage, onCost)
        .then(this, [done](const std::optional<QString> &title) { done(title); })
        .onCanceled(this, [done] { done(std::nullopt); });
}

void AnswerController::streamCompleted(const Run &run,
                                       const std::optional<ChatCompletionsError> &error)
{
    // A server that finds the request longer than the model's context (one the catalogue does
    // not know, or overstates) gets it again with fewer of the earlier turns, a few times.
    constexpr int kContextRetries = 3;
    if (error && error->isContextLength() && !run->wasStopped() && !run->receivedText() &&
        run->chat() && run->stream() && run->contextRetries() < kContextRetries &&
        m_client->learnContextLimit(run->chat(), run->stream()->sent(),
                                    error->statedContextLength())) {
        qCDebug(lcChat) << "answer" << run->answerId()
                        << "asked again with fewer messages:" << error->detail;
        run->countContextRetry();
        run->resumeAccepting();
        startStream(run);
        return;
    }
    run->schedulePieces(); // the last pieces no longer wait for the show pace
    if (error && !error->isCancellation() && !run->wasStopped()) {
        run->setError(*error);
        const QString text = error->text(m_client->config().serverName());
        qCDebug(lcChat) << "answer" << run->answerId() << "ended early:" << text;
        setLastError(run->answerId(), text);
    }
    QTimer::singleShot(m_resetDelay, this, [this, id = run->answerId()] {
        // A newer answer owns the loading mark by now, or a Stop cleared it; leave it alone.
        if (m_isLoadingFor == id)
            setIsLoadingFor(QString());
    });
    finish(run);
}

void AnswerController::writeJournal(const Run &run)
{
    if (AnswerJournal *journal = m_store->journal())
        journal->append(run->messageId(), run->takeUnjournaled());
}

void AnswerController::halt(const Run &run, const QString &why)
{
    run->markStopped(why);
    run->cancelStream();
    run->stopAccepting();
}

void AnswerController::stop()
{
    // The answer that holds the loading mark may have ended a moment ago; Stop still
    // counts for it then.
    if (const Run run = runOf(m_isLoadingFor))
        halt(run);
    setIsLoadingFor(QString());
    if (const Run run = streamingRun())
        finish(run);
}

void AnswerController::stopAnswersIn(const QList<AiChat *> &chats)
{
    // An answer still arriving in a deleted chat reached the model, so it is booked all the
    // same.
    for (const Run &run : std::as_const(m_runs)) {
        if (run->isFinishing() || !chats.contains(run->chat()))
            continue;
        halt(run);
        if (m_isLoadingFor == run->answerId())
            setIsLoadingFor(QString());
    }
}

void AnswerController::finishStoppedAnswers()
{
    const QList<Run> runs = m_runs;
    for (const Run &run : runs) {
        if (run->stage() == AnswerRun::Stage::Streaming && run->wasStopped())
            finish(run);
    }
}

void AnswerController::finish(const Run &run)
{
    // Each answer finishes once, whichever of Stop, its stream's end, its chat's deletion or
    // the quit comes first; the end of an older answer never touches a newer one.
    if (!run || run->isFinishing())
        return;
    run->setStage(AnswerRun::Stage::Settling);
    advance(run);
}

void AnswerController::advance(const Run &run, bool bookNow)
{
    // The pieces that arrived are part of the answer: it settles once they have landed.
    if (run->stage() == AnswerRun::Stage::Settling && run->piecesLanded()) {
        run->setStage(AnswerRun::Stage::Settled);
        settle(run);
    }
    if (run->stage() != AnswerRun::Stage::Settled || run->titlePending())
        return;
    run->setStage(AnswerRun::Stage::Booking);
    if (bookNow)
        book(run);
    else
        QMetaObject::invokeMethod(
            this, [this, run] { book(run); }, Qt::QueuedConnection);
}

void AnswerController::settle(const Run &run)
{
    // The answer's one row write: its text, how it ended and its counts as known now.
    run->journalTimer()->stop();
    if (Message *answer = run->answer()) {
        answer->setEnding(run->ending(), run->endingDetail());
        const auto [prompt, completion] = run->bookedTokens();
        answer->setPromptTokens(prompt);
        answer->setCompletionTokens(completion);
        m_store->resumeWrites(answer);
    }
    m_store->save();
}

void AnswerController::book(const Run &run)
{
    if (run->stage() != AnswerRun::Stage::Booking)
        return;
    run->setStage(AnswerRun::Stage::Booked);
    const UsageBooking booking = run->booking();
    if (Message *answer = run->answer()) {
        // A title's counts may have come in since the answer was saved.
        answer->setPromptTokens(booking.promptTokens);
        answer->setCompletionTokens(booking.completionTokens);
    }
    m_store->save();
    m_bookings->handOver(booking);

    run->release();
    m_runs.removeOne(run);
    if (run->answer())
        emit answerBooked(run->answer());
}

bool AnswerController::stopAllAnswers(const QString &why, int waitMs)
{
    const QList<Run> runs = m_runs;
    for (const Run &run : runs) {
        if (!run->isFinishing())
            halt(run, why);
        run->appendAllPieces();
        // The title is not waited for.
        run->abandonTitle();
        finish(run);
        advance(run, true);
        book(run); // a booking scheduled for the next turn of the loop goes now
    }
    setIsLoadingFor(QString());
    return m_bookings->waitForConfirmations(waitMs);
}

void AnswerController::recoverInterruptedAnswers()
{
    m_bookings->recover([this](const QUuid &id) {
        return std::any_of(m_runs.cbegin(), m_runs.cend(),
                           [&](const Run &run) { return run->messageId() == id; });
    });
}

int AnswerController::unconfirmedBookings() const
{
    return m_bookings->unconfirmed();
}

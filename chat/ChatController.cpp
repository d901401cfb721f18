// Over 500 lines: one controller over one set of runs; AnswerRun, AnswerBookings hold the rest.
#include "chat/ChatController.h"

#include "chat/AnswerBookings.h"
#include "chat/AnswerRun.h"
#include "chat/ChatRequest.h"
#include "chat/ImageDrop.h"
#include "chat/Lifeline.h"
#include "chat/RemoteImageLoader.h"
#include "chat/UsageEstimate.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Also serves as a marker: startAnswer asks for a generated title while a chat's title is empty or
// equals this text, so a chat renamed to exactly this gets a new title at its next prompt.
const QString newChatTitle = QStringLiteral("New Chat");
} // namespace

ChatController::ChatController(RecordStore *context, ChatCompletionsClient *service,
                               UsageMeter *meter, QObject *parent)
    : QObject(parent), m_context(context), m_service(service),
      m_lifeline(std::make_shared<Lifeline>()), m_bookings(new AnswerBookings(context, meter, this))
{
    connect(m_bookings, &AnswerBookings::confirmed, this, &ChatController::bookingsConfirmed);
    // The filter reads m_searchChat whenever it is evaluated, so a changed search needs a refresh,
    // not a new query. The casts to AiChat rely on the query being limited to Kind::Chat.
    m_filteredChats = new RecordQuery(
        context, Record::Kind::Chat,
        [this](const Record *r) {
            return m_searchChat.isEmpty() || static_cast<const AiChat *>(r)->title().contains(
                                                 m_searchChat, Qt::CaseInsensitive);
        },
        [](const Record *a, const Record *b) {
            // Latest change first. startAnswer sets updatedAt, which is what moves a chat up when
            // it gets a prompt.
            return static_cast<const AiChat *>(a)->updatedAt() >
                   static_cast<const AiChat *>(b)->updatedAt();
        },
        this);
}

ChatController::~ChatController()
{
    // Streams still running must not call back into a controller that is gone.
    QMutexLocker lock(&m_lifeline->mutex);
    // The stream callbacks test this flag under the same mutex before they post to the controller.
    // Either a callback has posted before the lock is taken here, and QObject drops that event on
    // destruction, or it sees false and posts nothing.
    m_lifeline->alive = false;
    for (const Run &run : std::as_const(m_runs))
        run->cancelStream();
}

void ChatController::setSelectedChat(AiChat *chat)
{
    if (m_selectedChat == chat)
        return;
    m_selectedChat = chat;
    for (const auto &c : std::as_const(m_titleConnections))
        disconnect(c);
    // The list is kept in a fixed order: the chat's agentChanged connection first, then at most
    // one nameChanged connection of its agent. With no chat it stays empty.
    m_titleConnections.clear();
    if (chat)
        m_titleConnections.append(
            connect(chat, &AiChat::agentChanged, this, &ChatController::updateNavigationTitle));
    updateNavigationTitle();
    emit selectedChatChanged();
}

void ChatController::updateNavigationTitle()
{
    // Follow the selected chat's assistant and its name.
    while (m_titleConnections.size() > 1)
        disconnect(m_titleConnections.takeLast());
    // The previous agent's connection was dropped above and is replaced here, so renaming an agent
    // the chat no longer uses doesn't touch the title.
    Agent *agent = m_selectedChat ? m_selectedChat->agent() : nullptr;
    if (agent)
        m_titleConnections.append(
            connect(agent, &Agent::nameChanged, this, &ChatController::updateNavigationTitle));
    const QString title =
        agent ? QStringLiteral("Tavix | ") + agent->name() : QStringLiteral("Tavix");
    // Switching between two agents of the same name moves the connection but leaves the title as
    // it was, so no signal goes out.
    if (title == m_navigationWindowTitle)
        return;
    m_navigationWindowTitle = title;
    emit navigationWindowTitleChanged();
}

void ChatController::setEditingChat(AiChat *chat)
{
    if (m_editingChat == chat)
        return;
    m_editingChat = chat;
    emit editingChatChanged();
}

void ChatController::setSearchChat(const QString &text)
{
    if (m_searchChat == text)
        return;
    m_searchChat = text;
    // Refreshed after the new text is stored, since the filter reads it, and before the signal, so
    // listeners find the rows already filtered.
    m_filteredChats->refresh();
    emit searchChatChanged();
}

void ChatController::setSelectedAgent(Agent *agent)
{
    if (m_selectedAgent == agent)
        return;
    m_selectedAgent = agent;
    emit selectedAgentChanged();
}

// Shared body of the string setters: field is the member itself, taken by reference, and changed
// is the signal to call. The signal goes out only after the member holds the new value, and not at
// all for an equal one.
void ChatController::setText(QString &field, const QString &value,
                             void (ChatController::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void ChatController::setMessage(const QString &text)
{
    setText(m_message, text, &ChatController::messageChanged);
}
// More than a display value: while this id is not empty, onSendMessage ignores new prompts.
void ChatController::setIsLoadingFor(const QString &id)
{
    setText(m_isLoadingFor, id, &ChatController::isLoadingForChanged);
}
void ChatController::setHoveredMessageID(const QString &id)
{
    setText(m_hoveredMessageID, id, &ChatController::hoveredMessageIDChanged);
}
void ChatController::setOpenedAnnotationsFor(const QString &id)
{
    setText(m_openedAnnotationsFor, id, &ChatController::openedAnnotationsForChanged);
}
void ChatController::setTextCopiedId(const QString &id)
{
    setText(m_textCopiedId, id, &ChatController::textCopiedIdChanged);
}

void ChatController::setScrollToTopTrigger(bool value)
{
    if (m_scrollToTopTrigger == value)
        return;
    m_scrollToTopTrigger = value;
    emit scrollToTopTriggerChanged();
}

void ChatController::setImagesData(const QList<QByteArray> &images)
{
    if (m_imagesData == images)
        return;
    m_imagesData = images;
    emit imagesDataChanged();
}

void ChatController::removeImage(int index)
{
    if (index < 0 || index >= m_imagesData.size())
        return;
    m_imagesData.removeAt(index);
    emit imagesDataChanged();
}

// Id and text change together under one signal, so the window doesn't see a new id with an old
// text. Two empty strings clear the error.
void ChatController::setLastError(const QString &messageId, const QString &text)
{
    if (m_lastErrorMessageId == messageId && m_lastErrorText == text)
        return;
    m_lastErrorMessageId = messageId;
    m_lastErrorText = text;
    emit lastErrorChanged();
}

void ChatController::onSaveContext()
{
    m_context->save();
}

void ChatController::onDeleteChats(const QList<int> &positions)
{
    // Resolve every position first: the list changes as chats go.
    QList<AiChat *> chats;
    const QList<Record *> &rows = m_filteredChats->records();
    for (int position : positions) {
        // Rows that don't exist are skipped and repeats count once: with five rows, positions 2, 2
        // and 9 give one chat.
        if (position < 0 || position >= rows.size())
            continue;
        auto *chat = static_cast<AiChat *>(rows.at(position));
        if (!chats.contains(chat))
            chats.append(chat);
    }
    // An answer still arriving in a deleted chat is stopped; it reached the model, so it is
    // booked all the same.
    QList<Run> ended;
    for (const Run &run : std::as_const(m_runs)) {
        // A run that is already finishing keeps the ending it has and gets booked by the steps
        // under way, so it is neither stopped nor finished again here.
        if (run->isFinishing() || !chats.contains(run->chat()))
            continue;
        // Marked before the cancel, because streamCompleted asks wasStopped to tell a wanted end
        // from an error worth showing.
        run->markStopped();
        run->cancelStream();
        run->stopAccepting();
        // Gives up the loading mark at once; otherwise onSendMessage would go on refusing prompts
        // for an answer that is gone.
        if (run == m_streaming) {
            m_streaming.reset();
            setIsLoadingFor(QString());
        }
        ended.append(run);
    }
    for (AiChat *chat : std::as_const(chats)) {
        // A copy of the list, so removing messages can't disturb the loop.
        const QList<Message *> messages = chat->messages();
        for (Message *message : messages)
            m_context->remove(message);
        m_context->remove(chat);
        if (m_editingChat == chat)
            setEditingChat(nullptr);
    }
    // Finished only after the records are removed. settle and book check run->answer() before
    // touching the row, and the booking itself goes out either way.
    for (const Run &run : std::as_const(ended))
        finish(run);
    // Rows stay in step with the store at once, so positions given next name live chats.
    m_filteredChats->refresh();
    setSelectedChat(nullptr);
}

void ChatController::onSendMessage(const QString &text, Agent *agent, bool webSearch)
{
    // One answer at a time. The mark outlives a normal end by m_resetDelay, so with the default of
    // 1000 ms a prompt sent within a second of the end is dropped without a signal. Stop clears
    // the mark at once.
    if (!m_isLoadingFor.isEmpty())
        return;

    AiChat *chat = m_selectedChat;
    // For an existing chat a null agent means keep the present one. A new chat takes whatever is
    // passed, null included.
    if (chat) {
        if (agent)
            chat->setAgent(agent);
    } else {
        chat = new AiChat(newChatTitle, QDateTime::currentDateTimeUtc());
        chat->setAgent(agent);
        m_context->insert(chat);
        m_context->save();
        setSelectedChat(chat);
        // The value carries no meaning; flipping it makes the setter emit its signal every time.
        setScrollToTopTrigger(!m_scrollToTopTrigger);
    }

    // The prompt joins the chat before the answer does; startAnswer appends the answer once its
    // run is registered.
    auto *prompt = new Message(Message::Role::User, text, chat);
    m_context->insert(prompt);
    chat->appendMessage(prompt);

    auto *answer = new Message(Message::Role::Assistant, QString(), chat);
    m_context->insert(answer);
    answer->setUsedWebSearch(webSearch);
    // A provisional ending, saved with the empty row and replaced by the real one in settle.
    answer->setEnding(Message::Ending::Streaming);

    setLastError(QString(), QString());
    // The images have to be read here, because startAnswer empties m_imagesData.
    for (const QByteArray &data : std::as_const(m_imagesData)) {
        if (data.size() > AImage::maxDataBytes)
            continue; // refused where it entered; never stored
        auto *image = new AImage(data, prompt);
        m_context->insert(image);
    }
    startAnswer(chat, prompt, answer, webSearch);
}

void ChatController::startAnswer(AiChat *chat, Message *prompt, Message *answer, bool webSearch)
{
    auto run = std::make_shared<AnswerRun>(answer, chat, m_pieceDelay, m_lifeline, this);
    // The timer connections hold the run weakly: a strong capture would keep it alive for as long
    // as the connection exists, even after book has let it go.
    std::weak_ptr<AnswerRun> weak = run;
    connect(run->pieceTimer(), &QTimer::timeout, this, [this, weak] {
        // True from appendDuePieces means that finishing may now be able to go on, so the run is
        // offered its next step.
        if (auto r = weak.lock(); r && r->appendDuePieces())
            continueFinishing(r);
    });
    // Three holders with different lifetimes: m_runs until the run is booked, m_current until it
    // starts finishing, and m_streaming until the loading mark is released.
    m_runs.append(run);
    m_current = run;
    m_streaming = run;
    setIsLoadingFor(run->answerId());

    // By now isLoadingFor names this answer, so the window can show it as loading from the moment
    // it appears in the chat.
    chat->appendMessage(answer);
    chat->setUpdatedAt(QDateTime::currentDateTimeUtc());
    setImagesData({});
    run->setServerName(m_service->config().serverName());
    run->setRequest(ChatRequest::modelName(chat, false), webSearch,
                    UsageEstimate::promptTokens(chat));

    // The prompt and the empty answer (marked as arriving) are on disk before the request
    // goes out, and so is the answer's journal entry. From here the answer's row is written
    // once, when it ends; its text goes to the journal meanwhile.
    m_context->save();
    const bool needsTitle = chat->title().isEmpty() || chat->title() == newChatTitle;
    const AnswerRun::Tokens titleEstimate =
        needsTitle ? UsageEstimate::titleTokens(prompt->content()) : AnswerRun::Tokens{0, 0};
    // The store may have no journal. The answer then streams and is booked in the same way, but
    // its partial text is not written anywhere before settle.
    if (AnswerJournal *journal = m_context->journal()) {
        journal->begin({answer->id(),
                        chat->id(),
                        run->modelApiName(),
                        webSearch,
                        run->promptEstimate(),
                        titleEstimate.first,
                        titleEstimate.second,
                        {},
                        m_bookings->payer()});
        connect(run->journalTimer(), &QTimer::timeout, this, [this, weak] {
            if (auto r = weak.lock())
                writeJournal(r);
        });
        run->journalTimer()->start();
    }
    // Must follow the save above, which puts the empty row on disk. From here the row's writes are
    // held back until settle calls resumeWrites.
    m_context->deferWrites(answer);

    if (needsTitle)
        startTitle(run, prompt->content(), titleEstimate);

    // The callbacks come from within the stream's reads: they touch only the guarded parts of
    // the run and post everything else to this thread's event loop.
    auto onChunk = [this, run](const QString &piece) {
        if (!run->queuePiece(piece))
            return;
        // The lock is held across the post as well as the test, so the destructor can't set alive
        // to false between the two.
        QMutexLocker life(&run->lifeline()->mutex);
        if (run->lifeline()->alive)
            QMetaObject::invokeMethod(
                this, [run] { run->schedulePieces(); }, Qt::QueuedConnection);
    };
    auto onUsage = [run](qint64 prompt, qint64 completion) {
        run->setMessageTokens(prompt, completion);
    };
    auto onComplete = [this, run](const std::optional<ChatCompletionsError> &error) {
        // Closes the run to further pieces right away, while the rest of the ending waits for the
        // main thread. Pieces posted earlier by the same stream are handled first, since queued
        // calls to one object keep their order.
        run->stopAccepting();
        QMutexLocker life(&run->lifeline()->mutex);
        if (run->lifeline()->alive)
            QMetaObject::invokeMethod(
                this, [this, run, error] { streamCompleted(run, error); }, Qt::QueuedConnection);
    };
    // Cost and token counts go straight onto the run without a post, as nothing is shown from
    // them; settle and book pick them up later.
    auto onCost = [run](double cents) { run->setMessageCost(cents); };
    run->setStream(m_service->streamAnswer(chat, webSearch, onChunk, onUsage, onComplete, onCost));
}

// Tells the run that a title is pending, which holds back its booking until titleDone or
// abandonTitle. The count and cost callbacks hold the run weakly, but done holds it strongly,
// because it has to report the end of the title.
void ChatController::startTitle(const Run &run, const QString &text, AnswerRun::Tokens estimate)
{
    run->startTitle(estimate);
    std::weak_ptr<AnswerRun> weak = run;
    auto onUsage = [weak](qint64 prompt, qint64 completion) {
        if (auto r = weak.lock())
            r->setTitleTokens(prompt, completion);
    };
    auto done = [this, run](const std::optional<QString> &title) {
        // With no title, or with the chat gone, nothing is renamed, but titleDone still has to be
        // reached or the booking would keep waiting.
        if (title && run->chat()) {
            run->chat()->setTitle(*title);
            m_context->save();
        }
        run->titleDone();
        continueFinishing(run);
    };
    auto onCost = [weak](double cents) {
        if (auto r = weak.lock())
            r->setTitleCost(cents);
    };
    // A cancelled future skips then and runs onCanceled, so either way done is called. Passing
    // this as context runs both on the controller's thread.
    m_service->generateTitle(text, onUsage, onCost)
        .then(this, [done](const std::optional<QString> &title) { done(title); })
        .onCanceled(this, [done] { done(std::nullopt); });
}

void ChatController::streamCompleted(const Run &run,
                                     const std::optional<ChatCompletionsError> &error)
{
    run->schedulePieces(); // the last pieces no longer wait for the show pace
    // Neither a cancellation nor a stop asked for by the user is shown as an error. The error is
    // set on the run before finish, because settle takes the ending from the run.
    if (error && !error->isCancellation() && !run->wasStopped()) {
        run->setError(*error);
        setLastError(run->answerId(), error->text(m_service->config().serverName()));
    }
    std::weak_ptr<AnswerRun> weak = run;
    // Only the loading mark waits for this delay; finish below goes ahead now. If Stop, a deletion
    // or a newer answer has changed m_streaming in the meantime, the comparison fails and nothing
    // happens.
    QTimer::singleShot(m_resetDelay, this, [this, weak] {
        // A newer answer owns the loading mark by now; leave it alone.
        if (auto r = weak.lock(); r && r == m_streaming) {
            m_streaming.reset();
            setIsLoadingFor(QString());
        }
    });
    finish(run);
}

void ChatController::writeJournal(const Run &run)
{
    // Takes just the text that arrived since the last call, so the journal grows by additions and
    // is not rewritten.
    if (AnswerJournal *journal = m_context->journal())
        journal->append(run->messageId(), run->takeUnjournaled());
}

void ChatController::onStopGeneration()
{
    if (m_streaming) {
        // A copy of its own, since m_streaming is reset before the block ends.
        const Run run = m_streaming;
        run->markStopped();
        run->cancelStream();
        run->stopAccepting();
        m_streaming.reset();
    }
    setIsLoadingFor(QString());
    // m_current is null when the stream's end came first, as finish clears it; the answer is then
    // left to complete on its own.
    if (m_current)
        finish(m_current);
}

void ChatController::finish(Run run)
{
    // Each answer finishes once, whichever of Stop, its stream's end, its chat's deletion or
    // the quit comes first; the end of an older answer never touches a newer one.
    if (!run || run->isFinishing())
        return;
    if (run == m_current)
        m_current.reset();
    // Marks the run so that later calls to finish return early. The row may not be written yet:
    // pieces still waiting to be shown come in through the piece timer, which calls
    // continueFinishing again.
    run->beginFinishing();
    continueFinishing(run);
}

// Called whenever something a run waits for may be done, and takes the steps that are due. If the
// text is complete but the title is not, the first call settles and stops there; the title's end
// calls again and that call books.
void ChatController::continueFinishing(const Run &run, bool bookNow)
{
    if (run->takeSettling())
        settle(run);
    if (!run->takeBooking())
        return;
    if (bookNow)
        book(run);
    else
        QMetaObject::invokeMethod(
            this, [this, run] { book(run); }, Qt::QueuedConnection);
}

void ChatController::settle(const Run &run)
{
    // The answer's one row write: its text, how it ended and its counts as known now.
    run->journalTimer()->stop();
    if (Message *answer = run->answer()) {
        answer->setEnding(run->ending(), run->endingDetail());
        const auto [prompt, completion] = run->bookedTokens();
        answer->setPromptTokens(prompt);
        answer->setCompletionTokens(completion);
        // Comes after the setters, so the held row goes out complete in the single save below.
        m_context->resumeWrites(answer);
    }
    m_context->save();
}

void ChatController::book(const Run &run)
{
    // A queued booking and the direct call from stopAllAnswers can both arrive here; only the
    // first gets through.
    if (!run->takeHandOver())
        return;
    const UsageBooking booking = run->booking();
    if (Message *answer = run->answer()) {
        // A title's counts may have come in since the answer was saved.
        answer->setPromptTokens(booking.promptTokens);
        answer->setCompletionTokens(booking.completionTokens);
    }
    // The row with its final counts is saved before metering hears of it.
    m_context->save();
    m_bookings->handOver(booking);

    run->release();
    // The argument must not refer to an element of m_runs, since removing it would leave the
    // reference dangling for the lines below. Callers pass a captured copy or an element of a
    // separate list.
    m_runs.removeOne(run);
    if (run->answer())
        emit answerBooked(run->answer());
}

bool ChatController::stopAllAnswers(const QString &why, int waitMs)
{
    // A copy, because book removes each run from m_runs during the loop.
    const QList<Run> runs = m_runs;
    for (const Run &run : runs) {
        if (!run->isFinishing()) {
            run->markStopped(why);
            run->cancelStream();
            run->stopAccepting();
        }
        // Remaining pieces and the title are dealt with before finish, so that nothing is left for
        // the run to wait for.
        run->appendAllPieces();
        // The title is not waited for.
        run->abandonTitle();
        // For a run already finishing this returns early, and the next call settles it instead.
        // For a fresh one, finish has queued the booking, so the direct book below does it now and
        // the queued call later finds it taken.
        finish(run);
        continueFinishing(run, true);
        book(run); // a booking scheduled for the next turn of the loop goes now
    }
    m_streaming.reset();
    m_current.reset();
    setIsLoadingFor(QString());
    return m_bookings->waitForConfirmations(waitMs);
}

void ChatController::recoverInterruptedAnswers()
{
    // Tells the recovery which ids belong to answers under way in this session, so they aren't
    // taken for interrupted ones.
    m_bookings->recover([this](const QUuid &id) {
        return std::any_of(m_runs.cbegin(), m_runs.cend(),
                           [&](const Run &run) { return run->messageId() == id; });
    });
}

int ChatController::unconfirmedBookings() const
{
    return m_bookings->unconfirmed();
}

namespace {
QString megabytes(qint64 bytes)
{
    // Divides as double to keep one decimal: 1572864 bytes give 1.5 MB.
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

// Why an image of this size cannot be attached, or empty when it can.
QString sizeRefusal(qint64 bytes, const QString &name = {})
{
    // The limit itself is still allowed.
    if (bytes <= AImage::maxDataBytes)
        return {};
    const QString what =
        name.isEmpty() ? QStringLiteral("This image") : QStringLiteral("“%1”").arg(name);
    return QStringLiteral("%1 is %2; images can be at most %3 MB.")
        .arg(what, megabytes(bytes))
        .arg(AImage::maxDataBytes / (1024 * 1024));
}
} // namespace

// Images from drops, files and the web all end here, so the size limit holds for each of them.
// Whether the bytes are an image is for the caller to check first.
bool ChatController::attach(const QByteArray &data, const QString &name)
{
    if (const QString refusal = sizeRefusal(data.size(), name); !refusal.isEmpty()) {
        emit attachmentRefused(refusal);
        return false;
    }
    m_imagesData.append(data);
    emit imagesDataChanged();
    return true;
}

bool ChatController::onHandleDrop(const QMimeData *mime)
{
    // Image bytes in the drop win over any address that comes with them. If they are too large the
    // drop ends there, without trying the addresses.
    const QByteArray data = ImageDrop::imageBytes(mime);
    if (!data.isEmpty())
        return attach(data);
    if (mime && mime->hasUrls() && onHandleDropUrls(mime->urls()))
        return true;
    const QUrl web = ImageDrop::webImageUrl(mime);
    return !web.isEmpty() && onHandleDropWebImage(web);
}

bool ChatController::onHandleDropWebImage(const QUrl &url)
{
    // A refused address returns false without a signal. True below means only that the fetch has
    // started; its outcome comes later, through imagesDataChanged or attachmentRefused.
    if (!RemoteImageLoader::addressRefusal(url).isEmpty())
        return false;
    RemoteImageFetch *fetch = RemoteImageLoader::instance()->fetch(url);
    connect(fetch, &RemoteImageFetch::finished, this,
            [this, url](const QByteArray &data, const QString &error) {
                // An address that ends in a slash has no file name, so the message names the host
                // instead.
                const QString name = url.fileName().isEmpty() ? url.host() : url.fileName();
                if (!error.isEmpty())
                    emit attachmentRefused(
                        QStringLiteral("“%1” was not attached: %2").arg(name, error));
                else if (!ImageDrop::isImage(data))
                    emit attachmentRefused(QStringLiteral("“%1” is not an image.").arg(name));
                else
                    attach(data, name);
            });
    return true;
}

bool ChatController::onHandleDropUrls(const QList<QUrl> &urls)
{
    const QString path = ImageDrop::firstImageFile(urls);
    if (path.isEmpty())
        return false;
    // Too large a file is refused before it is read.
    const QFileInfo info(path);
    if (const QString refusal = sizeRefusal(info.size(), info.fileName()); !refusal.isEmpty()) {
        emit attachmentRefused(refusal);
        return false;
    }
    // Only the read runs on another thread. The continuation comes back to the controller's
    // thread, where m_imagesData may be changed, and attach refuses a file that has grown past the
    // limit by then.
    QtConcurrent::run([path] {
        QFile file(path);
        // One byte past the limit tells a file that grew since.
        return file.open(QIODevice::ReadOnly) ? file.read(AImage::maxDataBytes + 1) : QByteArray();
    }).then(this, [this, name = info.fileName()](const QByteArray &data) {
        // A file that vanished or changed into something else attaches nothing.
        if (ImageDrop::isImage(data))
            attach(data, name);
    });
    return true;
}

bool ChatController::onHandleDropData(const QByteArray &data)
{
    // Data that isn't an image is turned down without a signal, while an image that is too large
    // is reported by attach.
    if (!ImageDrop::isImage(data))
        return false;
    return attach(data);
}

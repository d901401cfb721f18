/*
 * Runs the chat window: selection, search, attached images, and each answer from sending to the
 * booking of its tokens. onSendMessage stores the prompt and an empty answer, and startAnswer
 * opens a stream whose callbacks, on another thread, queue pieces of text in an AnswerRun. A timer
 * on the main thread moves due pieces into the answer. The end of the stream or Stop calls finish,
 * and continueFinishing lets book run once the queue is empty and any title request has ended. The
 * run's mutex guards what both threads touch, and the Lifeline guards the controller's own life.
 */
#include "chat/ContentView.h"

#include "chat/ImageDrop.h"
#include "chat/UsageEstimate.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/ModelContext.h"
#include "records/RecordQuery.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <deque>

namespace {
const QString newChatTitle = QStringLiteral("New Chat");

using TokenPair = std::pair<qint64, qint64>;

qint64 nowMs()
{
    using namespace std::chrono;
    // A steady clock, as due times are compared with later readings and must not jump when the
    // system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Tells the stream threads whether the controller still exists; they post to it only while
// holding the lock, so the controller cannot go away in between.
struct Lifeline {
    QMutex mutex;
    // Held by shared pointer in each run, so a stream's thread can still ask after the controller
    // has been destroyed.
    bool alive = true;
};

// One answer from send to booking. The stream's thread only touches the fields under the
// mutex (which plays the token queue); everything else is main-thread state.
struct AnswerRun {
    struct Piece {
        qint64 dueMs;
        QString text;
    };

    // Both become null if the record is deleted while the answer is still arriving, so each use
    // tests them first.
    QPointer<Message> answer;
    QPointer<AiChat> chat;
    // Kept as text so that the loading mark and an error can still name the answer after its
    // record is gone.
    QString answerId;
    StreamTask stream;
    int pieceDelay = 300;

    std::shared_ptr<Lifeline> lifeline;
    QMutex mutex;
    bool accepting = true; // pieces are still taken (no Stop, no end yet)
    bool receivedText = false;
    // Unset means nothing was reported, and book counts it as zero.
    std::optional<TokenPair> messageTokens;
    std::optional<TokenPair> titleTokens;
    std::deque<Piece> pending;

    QTimer *pieceTimer = nullptr;
    bool titlePending = false;
    bool stopped = false; // by the user: how the stream ends after that is no error
    // Set by finish, once no further text is accepted; the answer may still be waiting for queued
    // pieces or its title.
    bool finishing = false;
    bool bookingScheduled = false;
    std::optional<OpenRouterError> error;
};

ContentView::ContentView(ModelContext *context, OpenRouterService *service, QObject *parent)
    : QObject(parent), m_context(context), m_service(service),
      m_lifeline(std::make_shared<Lifeline>())
{
    m_filteredChats = new RecordQuery(
        context, Record::Kind::Chat,
        [this](const Record *r) {
            // The filter reads m_searchChat each time it runs, which is why setSearchChat has to
            // refresh the query after changing it. An empty search lets each chat through.
            return m_searchChat.isEmpty() || static_cast<const AiChat *>(r)->title().contains(
                                                 m_searchChat, Qt::CaseInsensitive);
        },
        [](const Record *a, const Record *b) {
            return static_cast<const AiChat *>(a)->updatedAt() >
                   static_cast<const AiChat *>(b)->updatedAt();
        },
        this);
}

ContentView::~ContentView()
{
    // Streams still running must not call back into a controller that is gone.
    QMutexLocker lock(&m_lifeline->mutex);
    m_lifeline->alive = false;
    for (const Run &run : std::as_const(m_runs)) {
        if (run->stream)
            run->stream->cancel();
    }
}

void ContentView::setSelectedChat(AiChat *chat)
{
    if (m_selectedChat == chat)
        return;
    m_selectedChat = chat;
    for (const auto &c : std::as_const(m_titleConnections))
        disconnect(c);
    // The list holds at most two connections: the chat's at index 0 and, added by
    // updateNavigationTitle, its agent's at index 1. Both go when the selection changes.
    m_titleConnections.clear();
    if (chat)
        m_titleConnections.append(
            connect(chat, &AiChat::agentChanged, this, &ContentView::updateNavigationTitle));
    updateNavigationTitle();
    emit selectedChatChanged();
}

void ContentView::updateNavigationTitle()
{
    // Follow the selected chat's assistant and its name.
    while (m_titleConnections.size() > 1)
        disconnect(m_titleConnections.takeLast());
    Agent *agent = m_selectedChat ? m_selectedChat->agent() : nullptr;
    if (agent)
        m_titleConnections.append(
            connect(agent, &Agent::nameChanged, this, &ContentView::updateNavigationTitle));
    const QString title =
        agent ? QStringLiteral("Tavix | ") + agent->name() : QStringLiteral("Tavix");
    if (title == m_navigationWindowTitle)
        return;
    m_navigationWindowTitle = title;
    emit navigationWindowTitleChanged();
}

void ContentView::setEditingChat(AiChat *chat)
{
    if (m_editingChat == chat)
        return;
    m_editingChat = chat;
    emit editingChatChanged();
}

void ContentView::setSearchChat(const QString &text)
{
    if (m_searchChat == text)
        return;
    m_searchChat = text;
    m_filteredChats->refresh();
    emit searchChatChanged();
}

void ContentView::setSelectedAgent(Agent *agent)
{
    if (m_selectedAgent == agent)
        return;
    m_selectedAgent = agent;
    emit selectedAgentChanged();
}

// Shared by the plain text properties. It emits only on a real change, which also stops two-way
// bindings from looping.
void ContentView::setText(QString &field, const QString &value, void (ContentView::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void ContentView::setMessage(const QString &text)
{
    setText(m_message, text, &ContentView::messageChanged);
}
void ContentView::setIsLoadingFor(const QString &id)
{
    setText(m_isLoadingFor, id, &ContentView::isLoadingForChanged);
}
void ContentView::setHoveredMessageID(const QString &id)
{
    setText(m_hoveredMessageID, id, &ContentView::hoveredMessageIDChanged);
}
void ContentView::setOpenedAnnotationsFor(const QString &id)
{
    setText(m_openedAnnotationsFor, id, &ContentView::openedAnnotationsForChanged);
}
void ContentView::setTextCopiedId(const QString &id)
{
    setText(m_textCopiedId, id, &ContentView::textCopiedIdChanged);
}

void ContentView::setScrollToTopTrigger(bool value)
{
    if (m_scrollToTopTrigger == value)
        return;
    m_scrollToTopTrigger = value;
    emit scrollToTopTriggerChanged();
}

void ContentView::setImagesData(const QList<QByteArray> &images)
{
    if (m_imagesData == images)
        return;
    m_imagesData = images;
    emit imagesDataChanged();
}

void ContentView::removeImage(int index)
{
    if (index < 0 || index >= m_imagesData.size())
        return;
    m_imagesData.removeAt(index);
    emit imagesDataChanged();
}

void ContentView::setLastError(const QString &messageId, const QString &text)
{
    if (m_lastErrorMessageId == messageId && m_lastErrorText == text)
        return;
    m_lastErrorMessageId = messageId;
    m_lastErrorText = text;
    emit lastErrorChanged();
}

void ContentView::onSaveContext()
{
    m_context->save();
}

void ContentView::onDeleteChats(const QList<int> &positions)
{
    // Resolve every position first: the list changes as chats go.
    QList<AiChat *> chats;
    const QList<Record *> &rows = m_filteredChats->records();
    for (int position : positions) {
        // Positions outside the list are skipped and a repeated one is taken once, so no record is
        // removed twice.
        if (position < 0 || position >= rows.size())
            continue;
        auto *chat = static_cast<AiChat *>(rows.at(position));
        if (!chats.contains(chat))
            chats.append(chat);
    }
    for (AiChat *chat : std::as_const(chats)) {
        // A local list, so removing the messages cannot disturb the loop. They go before the chat
        // they belong to.
        const QList<Message *> messages = chat->messages();
        for (Message *message : messages)
            m_context->remove(message);
        m_context->remove(chat);
        if (m_editingChat == chat)
            setEditingChat(nullptr);
    }
    // Rows stay in step with the store at once, so positions given next name live chats.
    m_filteredChats->refresh();
    // The selection is cleared whichever chats were deleted, even when the selected one was not
    // among them.
    setSelectedChat(nullptr);
}

void ContentView::onSendMessage(const QString &text, Agent *agent, bool webSearch)
{
    // One answer at a time: while the loading mark is set, a further send is ignored and the typed
    // text is left alone.
    if (!m_isLoadingFor.isEmpty())
        return;

    AiChat *chat = m_selectedChat;
    if (chat) {
        // For an existing chat no agent means keep the one it has; a new chat takes what is given,
        // even none.
        if (agent)
            chat->setAgent(agent);
    } else {
        chat = new AiChat(newChatTitle, QDateTime::currentDateTimeUtc());
        chat->setAgent(agent);
        m_context->insert(chat);
        m_context->save();
        setSelectedChat(chat);
        // The value itself means nothing. Flipping it makes the property change, and the change is
        // what the view reacts to.
        setScrollToTopTrigger(!m_scrollToTopTrigger);
    }

    auto *prompt = new Message(Message::Role::User, text, chat);
    m_context->insert(prompt);
    chat->appendMessage(prompt);

    // Stored here but appended to the chat only in startAnswer, so it follows the prompt there.
    auto *answer = new Message(Message::Role::Assistant, QString(), chat);
    m_context->insert(answer);
    answer->setUsedWebSearch(webSearch);

    setLastError(QString(), QString());
    for (const QByteArray &data : std::as_const(m_imagesData)) {
        if (data.size() > AImage::maxDataBytes)
            continue; // refused where it entered; never stored
        auto *image = new AImage(data, prompt);
        m_context->insert(image);
    }
    startAnswer(chat, prompt, answer, webSearch);
}

// Sets up the main-thread state before the stream is opened, so that callbacks arriving at once
// find the run complete. Pending images are cleared here, after the caller has stored them with
// the prompt.
void ContentView::startAnswer(AiChat *chat, Message *prompt, Message *answer, bool webSearch)
{
    auto run = std::make_shared<AnswerRun>();
    run->answer = answer;
    run->chat = chat;
    run->answerId = answer->idText();
    run->pieceDelay = m_pieceDelay;
    run->lifeline = m_lifeline;
    run->pieceTimer = new QTimer(this);
    run->pieceTimer->setSingleShot(true);
    // The timer holds the run weakly, so its connection does not keep a finished run alive.
    std::weak_ptr<AnswerRun> weak = run;
    connect(run->pieceTimer, &QTimer::timeout, this, [this, weak] {
        if (auto r = weak.lock())
            appendDuePieces(r);
    });
    // Three holders with different ends: m_runs keeps the run until it is booked, m_current until
    // its end is taken by finish, and m_streaming for as long as it owns the loading mark and can
    // be stopped.
    m_runs.append(run);
    m_current = run;
    m_streaming = run;
    setIsLoadingFor(run->answerId);

    chat->appendMessage(answer);
    chat->setUpdatedAt(QDateTime::currentDateTimeUtc());
    setImagesData({});

    // startTitle marks the title as pending straight away, so even a very short answer is not
    // booked before the title's tokens are in.
    if (chat->title().isEmpty() || chat->title() == newChatTitle)
        startTitle(run, prompt->content());

    // The callbacks run on the stream's thread: they touch only the guarded fields and post
    // everything else to this thread.
    auto onChunk = [this, run](const QString &piece) {
        bool wasIdle;
        {
            QMutexLocker lock(&run->mutex);
            if (!run->accepting)
                return;
            run->receivedText = true;
            // Only the piece that finds the queue empty wakes the main thread; for the rest the
            // timer re-arms itself. With a delay of 300, pieces arriving at 1000 and 1100 fall due
            // at 1300 and 1400: the first firing appends one and sets the timer for the other.
            wasIdle = run->pending.empty();
            run->pending.push_back({nowMs() + run->pieceDelay, piece});
        }
        if (!wasIdle)
            return;
        // The run's mutex has been released by now. The two locks are not held together here, so
        // their order cannot cause a deadlock.
        QMutexLocker life(&run->lifeline->mutex);
        if (run->lifeline->alive)
            QMetaObject::invokeMethod(
                this, [this, run] { schedulePieces(run); }, Qt::QueuedConnection);
    };
    auto onUsage = [run](qint64 prompt, qint64 completion) {
        QMutexLocker lock(&run->mutex);
        run->messageTokens = TokenPair{prompt, completion};
    };
    auto onComplete = [this, run](const std::optional<OpenRouterError> &error) {
        {
            QMutexLocker lock(&run->mutex);
            // Closes the queue to new pieces, while those already in it still wait for their time
            // and are appended.
            run->accepting = false;
        }
        QMutexLocker life(&run->lifeline->mutex);
        if (run->lifeline->alive)
            QMetaObject::invokeMethod(
                this, [this, run, error] { streamCompleted(run, error); }, Qt::QueuedConnection);
    };
    run->stream = m_service->streamAnswer(chat, webSearch, onChunk, onUsage, onComplete);
}

// Asks for a title alongside the answer. The run waits for it through titlePending, and its tokens
// are booked together with the answer's.
void ContentView::startTitle(const Run &run, const QString &text)
{
    run->titlePending = true;
    std::weak_ptr<AnswerRun> weak = run;
    auto onUsage = [weak](qint64 prompt, qint64 completion) {
        if (auto r = weak.lock()) {
            QMutexLocker lock(&r->mutex);
            r->titleTokens = TokenPair{prompt, completion};
        }
    };
    auto done = [this, run](const std::optional<QString> &title) {
        if (title && run->chat) {
            run->chat->setTitle(*title);
            m_context->save();
        }
        // Cleared whether a title came, none came or the request was cancelled, as the booking
        // would otherwise wait for good. This may be the last thing the run was waiting for, hence
        // the call that follows.
        run->titlePending = false;
        continueFinishing(run);
    };
    m_service->generateTitle(text, onUsage)
        .then(this, [done](const std::optional<QString> &title) { done(title); })
        .onCanceled(this, [done] { done(std::nullopt); });
}

void ContentView::schedulePieces(const Run &run)
{
    // A running timer is already set for the front piece, and pieces behind it are due no earlier.
    if (run->pieceTimer->isActive())
        return;
    qint64 due;
    {
        QMutexLocker lock(&run->mutex);
        if (run->pending.empty())
            return;
        due = run->pending.front().dueMs;
    }
    // A piece that is overdue gives a negative wait, which becomes 0: due at 1300 and now 1340
    // fires at the next chance. The upper bound is the delay itself.
    run->pieceTimer->start(int(std::clamp<qint64>(due - nowMs(), 0, run->pieceDelay)));
}

void ContentView::appendDuePieces(const Run &run)
{
    // Every piece whose time has come lands in one append, in arrival order.
    QString text;
    bool more = false;
    {
        QMutexLocker lock(&run->mutex);
        const qint64 now = nowMs();
        while (!run->pending.empty() && run->pending.front().dueMs <= now) {
            text += run->pending.front().text;
            run->pending.pop_front();
        }
        more = !run->pending.empty();
    }
    // The lock is released before the record is changed, so the stream's thread is not held up by
    // whatever reacts to the new text. If the message was deleted, the text is dropped and the run
    // still goes on to its end.
    if (run->answer)
        run->answer->appendContent(text);
    if (more)
        schedulePieces(run);
    else
        continueFinishing(run);
}

// Runs on the main thread after the stream has ended by itself, by failure or by cancelling. A
// cancellation, or any end after Stop, leaves run->error unset, which book relies on.
void ContentView::streamCompleted(const Run &run, const std::optional<OpenRouterError> &error)
{
    if (error && !error->isCancellation() && !run->stopped) {
        run->error = error;
        setLastError(run->answerId, error->text());
    }
    std::weak_ptr<AnswerRun> weak = run;
    // The mark stays for m_resetDelay after the end, and sending is blocked until then. After Stop
    // m_streaming is already empty or belongs to another run, so this does nothing.
    QTimer::singleShot(m_resetDelay, this, [this, weak] {
        // A newer answer owns the loading mark by now; leave it alone.
        if (auto r = weak.lock(); r && r == m_streaming) {
            m_streaming.reset();
            setIsLoadingFor(QString());
        }
    });
    finish(run);
}

void ContentView::onStopGeneration()
{
    if (m_streaming) {
        const Run run = m_streaming;
        // Set before cancelling, so that the end this brings about is not shown as an error.
        run->stopped = true;
        run->stream->cancel();
        {
            QMutexLocker lock(&run->mutex);
            // Text that arrives from now on is ignored; what is queued already still lands before
            // booking.
            run->accepting = false;
        }
        m_streaming.reset();
    }
    setIsLoadingFor(QString());
    if (m_current)
        finish(m_current);
}

// The run is taken by value on purpose: onStopGeneration passes m_current itself, and a reference
// to it would be emptied by the reset below.
void ContentView::finish(Run run)
{
    // Taking the answer makes Stop and the stream's end book it once between them, and keeps
    // the end of an older answer from touching a newer one.
    if (!run || run != m_current)
        return;
    m_current.reset();
    run->finishing = true;
    continueFinishing(run);
}

// Called whenever something the run waits for may be over: from finish, after the last queued
// piece and after the title. Whichever comes last passes the tests, and bookingScheduled keeps a
// further call from booking twice.
void ContentView::continueFinishing(const Run &run)
{
    if (!run->finishing || run->bookingScheduled || run->titlePending)
        return;
    {
        // The pieces that arrived are part of the answer: book only once they have landed.
        QMutexLocker lock(&run->mutex);
        if (!run->pending.empty())
            return;
    }
    run->bookingScheduled = true;
    QMetaObject::invokeMethod(
        this, [this, run] { book(run); }, Qt::QueuedConnection);
}

void ContentView::book(const Run &run)
{
    std::optional<TokenPair> messageTokens;
    std::optional<TokenPair> titleTokens;
    bool receivedText;
    {
        // Copied in one go under the lock, as the usage callbacks write these fields under it.
        QMutexLocker lock(&run->mutex);
        messageTokens = run->messageTokens;
        titleTokens = run->titleTokens;
        receivedText = run->receivedText;
    }
    const TokenPair m = messageTokens.value_or(TokenPair{0, 0});
    const TokenPair t = titleTokens.value_or(TokenPair{0, 0});
    // The title's tokens are charged to the answer: 120 and 40 for the message with 30 and 5 for
    // the title are recorded as 150 and 45.
    qint64 prompt = m.first + t.first;
    qint64 completion = m.second + t.second;

    // A request that failed before the model wrote anything generated nothing: only what was
    // reported (a title, say) is booked, never an estimate.
    const bool failedBeforeText = run->error && !receivedText;
    // Estimates only when nothing at all was reported. A stopped answer has no error set, so it is
    // estimated from the text that landed.
    if (prompt == 0 && completion == 0 && !failedBeforeText) {
        completion =
            UsageEstimate::completionTokens(run->answer ? run->answer->content() : QString());
        prompt = UsageEstimate::promptTokens(run->chat);
    }

    if (run->answer)
        run->answer->recordUsage(prompt, completion);
    m_context->save();

    run->pieceTimer->deleteLater();
    run->pieceTimer = nullptr;
    // The caller's lambda still holds a copy, so the run outlives its removal from the list and
    // can be used below.
    m_runs.removeOne(run);
    // Sent after the usage is recorded and saved, so a listener reads final figures. A deleted
    // answer sends nothing.
    if (run->answer)
        emit answerBooked(run->answer);
}

namespace {
QString megabytes(qint64 bytes)
{
    // Counts a megabyte as 1024 * 1024 bytes, as the limit in the refusal does: 5767168 bytes read
    // "5.5 MB".
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

// Why an image of this size cannot be attached, or empty when it can.
QString sizeRefusal(qint64 bytes, const QString &name = {})
{
    // An image of exactly the limit is accepted.
    if (bytes <= AImage::maxDataBytes)
        return {};
    const QString what =
        name.isEmpty() ? QStringLiteral("This image") : QStringLiteral("“%1”").arg(name);
    return QStringLiteral("%1 is %2; images can be at most %3 MB.")
        .arg(what, megabytes(bytes))
        .arg(AImage::maxDataBytes / (1024 * 1024));
}
} // namespace

// The drop handlers all end here, so the size limit and its message are the same for each. The
// bytes wait in m_imagesData until the next send stores them.
bool ContentView::attach(const QByteArray &data, const QString &name)
{
    if (const QString refusal = sizeRefusal(data.size(), name); !refusal.isEmpty()) {
        emit attachmentRefused(refusal);
        return false;
    }
    m_imagesData.append(data);
    emit imagesDataChanged();
    return true;
}

bool ContentView::onHandleDrop(const QMimeData *mime)
{
    const QByteArray data = ImageDrop::imageBytes(mime);
    // Image bytes in the drop come before its links. If they are too large the drop ends here with
    // a refusal, and the links are not tried.
    if (!data.isEmpty())
        return attach(data);
    return mime && mime->hasUrls() && onHandleDropUrls(mime->urls());
}

// Attaches at most one file, the first image found among the links. True means that reading has
// begun, not that the image is attached: a later refusal comes through attachmentRefused.
bool ContentView::onHandleDropUrls(const QList<QUrl> &urls)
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
    // Read on a worker thread so that a slow disk does not freeze the window; the result is
    // handled back on this object's thread. The path is copied, as the list of links may be gone
    // by then.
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

bool ContentView::onHandleDropData(const QByteArray &data)
{
    // Data that is no image is turned down silently, whereas an image over the limit is refused
    // with a message by attach.
    if (!ImageDrop::isImage(data))
        return false;
    return attach(data);
}

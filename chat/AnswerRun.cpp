#include "chat/AnswerRun.h"

#include "chat/UsageEstimate.h"
#include "records/AiChat.h"
#include "records/Message.h"

#include <QTimer>

namespace {
// The show pace's clock, so that its next show time and the pieces' due times compare.
qint64 nowMs()
{
    return ShowPace::wallNs() / 1000000;
}

// How often the text that arrived goes to the journal: a kill loses at most this much.
constexpr int journalIntervalMs = 1000;
} // namespace

AnswerRun::AnswerRun(Message *answer, AiChat *chat, int pieceDelay, QObject *owner)
    : m_answer(answer), m_chat(chat), m_answerId(answer->idText()), m_messageId(answer->id()),
      m_chatId(chat ? chat->id() : QUuid()), m_pieceDelay(pieceDelay),
      m_pieceTimer(new QTimer(owner)), m_journalTimer(new QTimer(owner))
{
    m_pieceTimer->setSingleShot(true);
    m_journalTimer->setInterval(journalIntervalMs);
}

void AnswerRun::cancelStream()
{
    if (m_stream)
        m_stream->cancel();
}

void AnswerRun::setRequest(const QString &modelApiName, bool webSearch, qint64 promptEstimate)
{
    m_modelApiName = modelApiName;
    m_webSearch = webSearch;
    m_promptEstimate = promptEstimate;
}

bool AnswerRun::queuePiece(const QString &piece)
{
    if (!m_accepting)
        return false;
    m_receivedText = true;
    m_unjournaled += piece;
    const bool wasIdle = m_pending.empty();
    m_pending.push_back({nowMs() + m_pieceDelay, piece});
    return wasIdle;
}

void AnswerRun::setMessageTokens(qint64 prompt, qint64 completion)
{
    m_messageTokens = Tokens{prompt, completion};
}

void AnswerRun::setTitleTokens(qint64 prompt, qint64 completion)
{
    m_titleTokens = Tokens{prompt, completion};
}

void AnswerRun::abandonTitle()
{
    if (!std::exchange(m_titlePending, false))
        return;
    if (!m_titleTokens)
        m_titleTokens = m_titleEstimate;
}

void AnswerRun::setMessageCost(double cents)
{
    m_messageCost = cents;
}

void AnswerRun::setTitleCost(double cents)
{
    m_titleCost = cents;
}

void AnswerRun::stopAccepting()
{
    m_accepting = false;
}

void AnswerRun::schedulePieces()
{
    if (!m_pieceTimer)
        return;
    if (m_pending.empty())
        return;
    // While the answer streams its text grows at the show pace; once the stream has ended,
    // what is left lands at once.
    const qint64 due = m_accepting ? std::max(m_pending.front().dueMs, m_pace.nextMs()) : 0;
    const int wait =
        int(std::clamp<qint64>(due - nowMs(), 0, std::max(m_pieceDelay, ShowPace::slowestMs)));
    if (m_pieceTimer->isActive() && m_pieceTimer->remainingTime() <= wait)
        return;
    m_pieceTimer->start(wait);
}

bool AnswerRun::appendDuePieces()
{
    QString text;
    const qint64 now = nowMs();
    // Once the stream has ended nothing more comes to smooth: the rest lands together.
    const bool ended = !m_accepting;
    while (!m_pending.empty() && (ended || m_pending.front().dueMs <= now)) {
        text += m_pending.front().text;
        m_pending.pop_front();
    }
    const bool more = !m_pending.empty();
    if (m_answer)
        m_answer->appendContent(text);
    if (!text.isEmpty())
        m_pace.shown(ShowPace::wallNs(), ShowPace::threadCpuNs());
    if (more)
        schedulePieces();
    return !more;
}

void AnswerRun::appendAllPieces()
{
    QString text;
    for (const Piece &piece : m_pending)
        text += piece.text;
    m_pending.clear();
    if (m_pieceTimer)
        m_pieceTimer->stop();
    if (m_answer)
        m_answer->appendContent(text);
}

QString AnswerRun::takeUnjournaled()
{
    return std::exchange(m_unjournaled, QString());
}

Message::Ending AnswerRun::ending() const
{
    if (m_stopped)
        return Message::Ending::Stopped;
    if (!m_error)
        return Message::Ending::Complete;
    const bool cut = m_error->kind == ChatCompletionsError::Kind::Incomplete ||
                     m_error->kind == ChatCompletionsError::Kind::TooLong;
    return cut ? Message::Ending::Interrupted : Message::Ending::Failed;
}

QString AnswerRun::endingDetail() const
{
    if (m_stopped)
        return m_stopReason;
    return m_error ? m_error->text(m_serverName) : QString();
}

AnswerRun::Tokens AnswerRun::bookedTokens() const
{
    // Reported counts stand as reported (zeros mean none were). Without them the answer is
    // estimated from its text, unless the request failed before the model wrote anything: it
    // generated nothing then. A title's counts come on top either way.
    Tokens m = m_messageTokens.value_or(Tokens{0, 0});
    const bool failedBeforeText = m_error && !m_receivedText && !m_stopped;
    if (m.first == 0 && m.second == 0 && !failedBeforeText)
        m = {m_promptEstimate,
             UsageEstimate::completionTokens(m_answer ? m_answer->content() : QString())};
    const Tokens t = m_titleTokens.value_or(Tokens{0, 0});
    return {m.first + t.first, m.second + t.second};
}

UsageBooking AnswerRun::booking() const
{
    const auto [prompt, completion] = bookedTokens();
    UsageBooking b;
    b.messageId = m_messageId;
    if (!m_chatId.isNull())
        b.chatId = m_chatId;
    b.modelApiName = m_modelApiName;
    // The search fee is for an answer that was produced, not for a request that gave nothing.
    b.usedWebSearch = m_webSearch && m_answer && !m_answer->content().isEmpty();
    b.promptTokens = prompt;
    b.completionTokens = completion;
    // The server's figure stands only when it covers everything booked: counts without a
    // cost (an estimate, a title priced by nobody) are priced from the catalog instead.
    if (m_messageTokens && m_messageCost && (!m_titleTokens || m_titleCost))
        b.reportedCents = *m_messageCost + m_titleCost.value_or(0);
    return b;
}

void AnswerRun::release()
{
    if (m_pieceTimer)
        m_pieceTimer->deleteLater();
    if (m_journalTimer)
        m_journalTimer->deleteLater();
    m_pieceTimer = nullptr;
    m_journalTimer = nullptr;
}

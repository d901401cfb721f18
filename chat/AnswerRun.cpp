#include "chat/AnswerRun.h"

#include "chat/UsageEstimate.h"
#include "records/AiChat.h"
#include "records/Message.h"

#include <QMutexLocker>
#include <QTimer>

#include <chrono>

namespace {
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

AnswerRun::AnswerRun(Message *answer, AiChat *chat, int pieceDelay,
                     std::shared_ptr<Lifeline> lifeline, QObject *owner)
    : m_answer(answer), m_chat(chat), m_answerId(answer->idText()), m_pieceDelay(pieceDelay),
      m_lifeline(std::move(lifeline)), m_pieceTimer(new QTimer(owner))
{
    // The run may end on the stream's thread: the timer belongs to the owner, not to it.
    m_pieceTimer->setSingleShot(true);
}

void AnswerRun::cancelStream()
{
    if (m_stream)
        m_stream->cancel();
}

bool AnswerRun::queuePiece(const QString &piece)
{
    QMutexLocker lock(&m_mutex);
    if (!m_accepting)
        return false;
    m_receivedText = true;
    const bool wasIdle = m_pending.empty();
    m_pending.push_back({nowMs() + m_pieceDelay, piece});
    return wasIdle;
}

void AnswerRun::setMessageTokens(qint64 prompt, qint64 completion)
{
    QMutexLocker lock(&m_mutex);
    m_messageTokens = Tokens{prompt, completion};
}

void AnswerRun::setTitleTokens(qint64 prompt, qint64 completion)
{
    QMutexLocker lock(&m_mutex);
    m_titleTokens = Tokens{prompt, completion};
}

void AnswerRun::stopAccepting()
{
    QMutexLocker lock(&m_mutex);
    m_accepting = false;
}

void AnswerRun::schedulePieces()
{
    if (m_pieceTimer->isActive())
        return;
    qint64 due;
    {
        QMutexLocker lock(&m_mutex);
        if (m_pending.empty())
            return;
        due = m_pending.front().dueMs;
    }
    m_pieceTimer->start(int(std::clamp<qint64>(due - nowMs(), 0, m_pieceDelay)));
}

bool AnswerRun::appendDuePieces()
{
    QString text;
    bool more = false;
    {
        QMutexLocker lock(&m_mutex);
        const qint64 now = nowMs();
        while (!m_pending.empty() && m_pending.front().dueMs <= now) {
            text += m_pending.front().text;
            m_pending.pop_front();
        }
        more = !m_pending.empty();
    }
    if (m_answer)
        m_answer->appendContent(text);
    if (more)
        schedulePieces();
    return !more;
}

bool AnswerRun::takeBooking()
{
    if (!m_finishing || m_bookingScheduled || m_titlePending)
        return false;
    {
        // The pieces that arrived are part of the answer: book only once they have landed.
        QMutexLocker lock(&m_mutex);
        if (!m_pending.empty())
            return false;
    }
    m_bookingScheduled = true;
    return true;
}

AnswerRun::Tokens AnswerRun::bookedTokens() const
{
    std::optional<Tokens> messageTokens;
    std::optional<Tokens> titleTokens;
    bool receivedText;
    {
        QMutexLocker lock(&m_mutex);
        messageTokens = m_messageTokens;
        titleTokens = m_titleTokens;
        receivedText = m_receivedText;
    }
    const Tokens m = messageTokens.value_or(Tokens{0, 0});
    const Tokens t = titleTokens.value_or(Tokens{0, 0});
    qint64 prompt = m.first + t.first;
    qint64 completion = m.second + t.second;

    // A request that failed before the model wrote anything generated nothing: only what was
    // reported (a title, say) is booked, never an estimate.
    const bool failedBeforeText = m_error && !receivedText;
    if (prompt == 0 && completion == 0 && !failedBeforeText) {
        completion = UsageEstimate::completionTokens(m_answer ? m_answer->content() : QString());
        prompt = UsageEstimate::promptTokens(m_chat);
    }
    return {prompt, completion};
}

void AnswerRun::release()
{
    m_pieceTimer->deleteLater();
    m_pieceTimer = nullptr;
}

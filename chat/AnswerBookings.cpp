/*
 * Passes the usage of answers to the meter and keeps each answer's journal entry until the meter
 * has taken it, so a booking that failed or was cut off by a crash can be made again. handOver()
 * tracks a booking by its message id until the outcome arrives, and waitForConfirmations() holds a
 * quit back for a limited time while such ids remain. recover() goes through the entries still in
 * the journal, rebuilds each booking from the saved message or the journalled text, and sends it
 * through handOver() again.
 */
#include "chat/AnswerBookings.h"

#include "chat/UsageEstimate.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/RecordStore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>

AnswerBookings::AnswerBookings(RecordStore *context, UsageMeter *meter, QObject *parent)
    : QObject(parent), m_context(context), m_meter(meter)
{}

void AnswerBookings::handOver(const UsageBooking &booking)
{
    const QUuid id = booking.messageId;
    // Has to come before the meter is called: `done` can run at once, as it does without a meter,
    // and must find the id to remove.
    m_unconfirmed.insert(id);
    QPointer<AnswerBookings> self(this);
    auto done = [self, id](BookingOutcome outcome) {
        // The outcome may arrive after this object is gone; the journal entry then stays for
        // recover().
        if (!self)
            return;
        // A failed booking leaves the unconfirmed set like any other, but its entry stays in the
        // journal.
        if (outcome != BookingOutcome::Failed) {
            if (AnswerJournal *journal = self->m_context->journal())
                journal->end(id);
        }
        self->m_waited.remove(id);
        // remove() is false for an id already gone, so a repeated outcome cannot emit the signal
        // again.
        if (self->m_unconfirmed.remove(id) && self->m_unconfirmed.isEmpty())
            emit self->confirmed();
    };
    if (m_meter)
        m_meter->bookUsage(booking, done);
    else
        done(BookingOutcome::Failed);
}

bool AnswerBookings::waitForConfirmations(int waitMs)
{
    if (m_unconfirmed.isEmpty())
        return true;
    // A booking that was already waited for and still has no answer is left to the next start;
    // a quit that stops answers twice (the window, then the loop's end) waits once.
    if (std::all_of(m_unconfirmed.cbegin(), m_unconfirmed.cend(),
                    [this](const QUuid &id) { return m_waited.contains(id); }))
        return false;
    // Marks what this call waits for. If A was waited for in vain and B is added later, the next
    // call waits again, for both; with A alone it returns false at once.
    m_waited.unite(m_unconfirmed);
    QEventLoop loop;
    connect(this, &AnswerBookings::confirmed, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    // Replies and timers still run, while clicks and keys are held back.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return m_unconfirmed.isEmpty();
}

void AnswerBookings::recover(const std::function<bool(const QUuid &)> &running)
{
    AnswerJournal *journal = m_context->journal();
    if (!journal)
        return;
    for (const AnswerJournal::Entry &entry : journal->entries()) {
        // An answer still running or already handed over would otherwise be booked twice.
        if (running(entry.messageId) || m_unconfirmed.contains(entry.messageId))
            continue;
        auto *chat = qobject_cast<AiChat *>(m_context->find(entry.chatId));
        Message *answer = nullptr;
        // Without its chat or message the answer is still booked, from the journal entry alone.
        if (chat) {
            for (Message *m : chat->messages()) {
                if (m->id() == entry.messageId)
                    answer = m;
            }
        }
        UsageBooking booking;
        booking.messageId = entry.messageId;
        if (!entry.chatId.isNull())
            booking.chatId = entry.chatId;
        booking.modelApiName = entry.modelApiName;
        QString text = entry.text;
        if (answer && answer->ending() != Message::Ending::Streaming) {
            // Saved as it ended; only its booking was not confirmed.
            text = answer->content();
            booking.promptTokens = answer->promptTokens();
            booking.completionTokens = answer->completionTokens();
        } else {
            // The longer text is the one that got further: 1500 saved characters win over 1200 in
            // the journal.
            if (answer && answer->content().size() > text.size())
                text = answer->content();
            // The title request is part of the same booking: estimates of 900 and 60 prompt tokens
            // are booked as 960.
            booking.promptTokens = entry.promptEstimate + entry.titlePromptEstimate;
            booking.completionTokens =
                UsageEstimate::completionTokens(text) + entry.titleCompletionEstimate;
            if (answer) {
                // Marked and saved before it is booked, so a second crash books it as saved.
                answer->setContent(text);
                answer->setEnding(Message::Ending::Interrupted,
                                  QStringLiteral("Tavix closed while this answer was arriving"));
                answer->setPromptTokens(booking.promptTokens);
                answer->setCompletionTokens(booking.completionTokens);
                m_context->save();
            }
        }
        // A web search counts only if some text of the answer arrived.
        booking.usedWebSearch = entry.webSearch && !text.isEmpty();
        if (!entry.payer.isEmpty())
            booking.payer = entry.payer;
        handOver(booking);
    }
}

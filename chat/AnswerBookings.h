#pragma once

#include "core/UsageMeter.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>

class RecordStore;

// The answers handed to metering: each one's journal entry goes once metering has it for good
// (booked now or before, or nothing to book); one it could not take stays in the journal and
// is handed over again at the next start, which is safe since metering charges an answer once.
// Also finishes what an earlier run left in the journal. Main thread.
class AnswerBookings : public QObject {
    Q_OBJECT
public:
    // Bookings go to `meter`; without one, none is confirmed and all stay in the journal.
    AnswerBookings(RecordStore *context, UsageMeter *meter, QObject *parent = nullptr);

    void handOver(const UsageBooking &booking);
    // Who would pay for an answer handed over now; empty when nobody is known.
    QString payer() const { return m_meter ? m_meter->payer() : QString(); }
    // Answers handed over that metering has not confirmed yet.
    int unconfirmed() const { return int(m_unconfirmed.size()); }
    bool isUnconfirmed(const QUuid &messageId) const { return m_unconfirmed.contains(messageId); }
    // Runs the event loop (no user input) until every booking is confirmed or the time is up.
    // True when all are confirmed.
    bool waitForConfirmations(int waitMs);

    // For each entry of the journal not under way now (`running`): an answer still marked as
    // arriving keeps the journal's text (or its saved text when longer), is marked as
    // interrupted, saved, and handed over at its estimate; an answer that was saved as it
    // ended is handed over as saved; an answer that is gone (its chat deleted) is handed over
    // at the journal's estimate.
    void recover(const std::function<bool(const QUuid &)> &running);

signals:
    // Metering has confirmed (or finally refused) every answer handed to it.
    void confirmed();

private:
    RecordStore *m_context;
    UsageMeter *m_meter;
    QSet<QUuid> m_unconfirmed;
    QSet<QUuid> m_waited; // unconfirmed ones a quit has waited for already
};

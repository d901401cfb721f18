/*
 * Runs sync rounds as a chain of transport callbacks. round() has the store save, pushNext()
 * repeats until a batch comes back empty, pullNext() reads the collections page by page, and
 * finishRound() arms the poll timer. A reported error goes to fail(), which arms the retry timer
 * instead. m_busy keeps a second round from starting, m_again remembers that one was asked for
 * meanwhile, and m_generation tells callbacks from before a stop() apart from current ones.
 */
#include "records/RecordMirror.h"

#include "records/MirrorPushBatch.h"
#include "records/RecordStore.h"
#include "records/RecordsLog.h"

namespace {
constexpr int kFirstRetryMs = 2000;
constexpr int kLastRetryMs = 5 * 60 * 1000;
constexpr int kSoonAfterChangeMs = 1000;
} // namespace

RecordMirror::RecordMirror(RecordStore *store, SqliteDatabase *db, MirrorTransport *transport,
                           QObject *parent)
    : QObject(parent), m_store(store), m_db(db), m_transport(transport), m_outbox(db),
      m_documents(db), m_pull(db), m_merge(store, db)
{
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, &RecordMirror::round);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RecordMirror::round);
    // A change goes up soon after it is saved, without waiting for the next poll.
    connect(m_store, &RecordStore::recordsChanged, this, [this] {
        // A poll due in 4000 ms is brought forward to 1000, while one due in 600 stays as it is.
        // remainingTime() is -1 for an inactive timer, so a change starts nothing when no poll is
        // waiting. A pending retry keeps its delay.
        if (m_running && !m_retry.isActive() && m_poll.remainingTime() > kSoonAfterChangeMs)
            m_poll.start(kSoonAfterChangeMs);
    });
}

RecordMirror::~RecordMirror() = default;

void RecordMirror::start()
{
    if (m_running)
        return;
    m_running = true;
    setState(State::Syncing);
    round();
}

void RecordMirror::stop()
{
    m_running = false;
    m_busy = false;
    m_again = false;
    // Callbacks still under way captured the old number, so they return early even if start() runs
    // again before they arrive.
    ++m_generation;
    m_poll.stop();
    m_retry.stop();
    setState(State::Stopped);
}

void RecordMirror::syncNow()
{
    if (!m_running)
        return;
    if (m_busy) {
        m_again = true;
        return;
    }
    // The round below replaces the pending retry, which would otherwise fire on its own later.
    m_retry.stop();
    round();
}

QString RecordMirror::statusText() const
{
    switch (m_state) {
    case State::Stopped:
        return {};
    case State::Syncing:
        return tr("Syncing chats…");
    case State::UpToDate:
        return tr("Chats are in sync");
    case State::Failing:
        return tr("Chats could not be synced (%1); trying again in %2 s. They are kept on this "
                  "computer meanwhile.")
            .arg(m_error)
            .arg(qMax(1, m_retryDelay / 1000));
    }
    return {};
}

void RecordMirror::setState(State state, const QString &error)
{
    // The error text counts too: a different error while already failing still notifies.
    if (m_state == state && m_error == error)
        return;
    m_state = state;
    m_error = error;
    emit statusChanged();
}

int RecordMirror::pendingCount() const
{
    return m_outbox.count();
}

void RecordMirror::round()
{
    if (!m_running)
        return;
    if (m_busy) {
        m_again = true;
        return;
    }
    m_busy = true;
    m_again = false;
    if (!m_outboxStarted) {
        QString error;
        // Needed once per object; if it fails, the flag stays false and the retried round tries
        // again.
        if (!MirrorOutbox::start(m_db, &error))
            return fail(error);
        m_outboxStarted = true;
    }
    // What the store holds unsaved joins the outbox first.
    if (m_store->hasChanges())
        m_store->save();
    pushNext();
}

void RecordMirror::fail(const QString &error)
{
    m_busy = false;
    // Set before setState(), because statusText() shows it. Repeated failures wait 2, 4, 8 and so
    // on up to 256 s, then 300 s each time, until finishRound() sets the delay back to 0.
    m_retryDelay = m_retryDelay == 0 ? kFirstRetryMs : qMin(m_retryDelay * 2, kLastRetryMs);
    qCDebug(lcRecords).noquote() << "Record mirror:" << error;
    setState(State::Failing, error);
    m_poll.stop();
    m_retry.start(m_retryDelay);
}

void RecordMirror::pushNext()
{
    QString error;
    const std::optional<MirrorPushBatch> batch =
        MirrorPushBatch::next(m_outbox, m_documents, m_transport->limits(), &error);
    if (!batch)
        return fail(error);
    // No batch at all is an error, but a batch without records ends the push phase. After a failed
    // round the pull begins at the first collection again, using the cursors already stored.
    if (batch->records.isEmpty()) {
        m_pullIndex = 0;
        return pullNext();
    }
    // A retry leaves the status at Failing until a round finishes, so it doesn't flicker between
    // attempts.
    if (m_state != State::Failing)
        setState(State::Syncing);
    const int generation = m_generation;
    m_transport->push(batch->documents,
                      [this, generation, batch = *batch](const std::optional<QString> &error) {
                          if (generation != m_generation)
                              return;
                          if (error)
                              return fail(*error);
                          m_written += batch.documents.size();
                          ++m_commits;
                          // Reached only on success, so a failed batch is not settled. It must
                          // come before pushNext(), which builds the next batch from the same
                          // outbox.
                          batch.settle(m_outbox);
                          pushNext();
                      });
}

void RecordMirror::pullNext()
{
    if (m_pullIndex >= MirrorPull::order().size()) {
        // Every collection is read: what waited for a record of this round finds it now.
        m_merge.takeWaiting();
        return finishRound();
    }
    const QString collection = MirrorPull::order().at(m_pullIndex);
    // A page that was too large to read is asked for again in smaller ones.
    const int limit = MirrorPull::limit(collection, m_pullShrink);
    const int generation = m_generation;
    m_transport->pull(collection, m_pull.cursor(collection), limit,
                      [this, generation, collection, limit](const std::optional<QString> &error,
                                                            const QList<MirrorDocument> &docs,
                                                            const QString &next) {
                          if (generation != m_generation)
                              return;
                          if (error) {
                              // Each failed pull raises the step, whatever the error was, up to 8;
                              // a finished round resets it.
                              m_pullShrink = qMin(m_pullShrink + 1, 8);
                              return fail(*error);
                          }
                          m_merge.apply(collection, docs);
                          // The cursor moves only after the page is applied, so a failed pull is
                          // asked for again from the same place.
                          m_pull.setCursor(collection, next);
                          // A full page may have more behind it: with a limit of 100, 100
                          // documents keep the same collection and 99 go on to the next.
                          if (docs.size() < limit)
                              ++m_pullIndex;
                          pullNext();
                      });
}

void RecordMirror::finishRound()
{
    m_busy = false;
    m_retryDelay = 0;
    m_pullShrink = 0;
    // What was applied is written now, so that its outbox rows are settled in the next round.
    if (m_store->hasChanges())
        m_store->save();
    setState(State::UpToDate);
    emit upToDate();
    if (m_again)
        return round();
    // The interval counts from the end of a round, so a slow round pushes the next one back.
    m_poll.start(m_pollInterval);
}

#include "records/RecordMirror.h"

#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/SqliteDatabase.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QIODevice>

namespace {

constexpr int kFirstRetryMs = 2000;
constexpr int kLastRetryMs = 5 * 60 * 1000;
constexpr int kSoonAfterChangeMs = 1000;

const QString kAssistants = QStringLiteral("assistants");
const QString kChats = QStringLiteral("chats");
const QString kMessages = QStringLiteral("messages");
const QString kImages = QStringLiteral("images");
const QString kImageParts = QStringLiteral("imageParts");
const QString kCitations = QStringLiteral("citations");

// Parents before children, so that what refers to a record finds it already there; an
// image's parts before the image.
const QStringList &pullOrder()
{
    static const QStringList order{kAssistants, kChats,  kMessages,
                                   kImageParts, kImages, kCitations};
    return order;
}

// Each record table and the collection its rows go to.
struct MirroredTable {
    const char *table;
    const char *collection;
};
constexpr MirroredTable kMirroredTables[] = {
    {"agent", "assistants"}, {"chat", "chats"},           {"message", "messages"},
    {"image", "images"},     {"annotation", "citations"},
};
const char *const kTriggerKinds[] = {"insert", "update", "delete"};

QByteArray triggerName(const MirroredTable &t, const char *kind)
{
    return QByteArray(t.table) + "_mirror_" + kind;
}

// How many of the outbox's triggers the store has.
std::optional<qint64> outboxTriggers(SqliteDatabase *db)
{
    auto q = db->prepare(
        "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name LIKE '%\\_mirror\\_%' "
        "ESCAPE '\\'");
    if (!q || !q->step())
        return std::nullopt;
    return q->int64(0);
}

int pushRank(const QString &collection)
{
    static const QStringList order{kAssistants, kChats, kMessages, kImages, kCitations};
    return int(order.indexOf(collection));
}

// Document ids are the records' UUIDs in upper case; the store keeps them in lower case.
QString documentId(const QString &storeId)
{
    return QUuid::fromString(storeId).toString(QUuid::WithoutBraces).toUpper();
}
QString storeId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}
QVariant optionalId(const SqliteStatement &q, int column)
{
    return q.isNull(column) ? QVariant() : QVariant(documentId(q.text(column)));
}
QVariant optionalText(const SqliteStatement &q, int column)
{
    return q.isNull(column) ? QVariant() : QVariant(q.text(column));
}
std::optional<QString> optionalString(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
}
QDateTime timeOf(const QVariant &ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
}

// Identifies a document's content, whichever side built it: the same fields of the same kinds
// give the same text.
QString fingerprint(const QVariantMap &fields, bool deleted)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(deleted ? QByteArrayView("deleted;") : QByteArrayView("live;"));
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        hash.addData(it.key().toUtf8());
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::Bool:
            hash.addData(v.toBool() ? QByteArrayView("=b1") : QByteArrayView("=b0"));
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            hash.addData("=i" + QByteArray::number(v.toLongLong()));
            break;
        case QMetaType::Double:
            hash.addData("=d" + QByteArray::number(v.toDouble(), 'g', 17));
            break;
        case QMetaType::QString:
            hash.addData("=s" + QByteArray::number(v.toString().size()) + ':' +
                         v.toString().toUtf8());
            break;
        case QMetaType::QByteArray:
            hash.addData("=x" +
                         QCryptographicHash::hash(v.toByteArray(), QCryptographicHash::Sha1));
            break;
        default:
            hash.addData("=n");
        }
        hash.addData(";");
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

bool RecordMirror::startOutbox(SqliteDatabase *db, QString *error)
{
    const std::optional<qint64> triggers = outboxTriggers(db);
    if (!triggers) {
        *error = db->lastError();
        return false;
    }
    if (*triggers == qint64(std::size(kMirroredTables) * std::size(kTriggerKinds)))
        return true;
    if (!db->exec("BEGIN IMMEDIATE", error))
        return false;
    for (const MirroredTable &t : kMirroredTables) {
        const QByteArray table(t.table);
        // The entry is made anew (a new rowid) on every change, so that the mirror can tell a
        // change made while the last one was on its way. Delete-then-insert, because a
        // trigger's own conflict clause gives way to that of the statement that fired it.
        auto body = [&](const char *row, const char *deleted) {
            return QByteArray(" BEGIN DELETE FROM mirror_outbox WHERE id=") + row +
                   "; INSERT INTO mirror_outbox(id, kind, deleted) VALUES(" + row + ", '" +
                   t.collection + "', " + deleted + "); END;";
        };
        const QByteArray sql = "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "insert") +
                               " AFTER INSERT ON " + table + body("new.id", "0") +
                               "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "update") +
                               " AFTER UPDATE ON " + table + body("new.id", "0") +
                               "CREATE TRIGGER IF NOT EXISTS " + triggerName(t, "delete") +
                               " AFTER DELETE ON " + table + body("old.id", "1");
        // What was stored before goes up like a new record, once.
        const QByteArray seed =
            "INSERT OR IGNORE INTO mirror_outbox(id, kind, deleted) SELECT id, '" +
            QByteArray(t.collection) + "', 0 FROM " + table;
        if (!db->exec(sql.constData(), error) || !db->exec(seed.constData(), error)) {
            db->exec("ROLLBACK");
            return false;
        }
    }
    if (!db->exec("COMMIT", error)) {
        db->exec("ROLLBACK");
        return false;
    }
    return true;
}

bool RecordMirror::dropUnclaimedOutbox(SqliteDatabase *db, QString *error)
{
    const std::optional<qint64> triggers = outboxTriggers(db);
    auto claimed = db->prepare("SELECT count(*) FROM meta WHERE key=?");
    if (!triggers || !claimed || !claimed->bind(1, QString::fromLatin1(accountKey)).step()) {
        *error = db->lastError();
        return false;
    }
    if (*triggers == 0 || claimed->int64(0) > 0)
        return true;
    for (const MirroredTable &t : kMirroredTables) {
        for (const char *kind : kTriggerKinds) {
            if (!db->exec(("DROP TRIGGER IF EXISTS " + triggerName(t, kind)).constData(), error))
                return false;
        }
    }
    return db->exec("DELETE FROM mirror_outbox", error);
}

RecordMirror::RecordMirror(RecordStore *context, SqliteDatabase *db, MirrorTransport *transport,
                           QObject *parent)
    : QObject(parent), m_context(context), m_db(db), m_transport(transport)
{
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, &RecordMirror::round);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RecordMirror::round);
    // A change goes up soon after it is saved, without waiting for the next poll.
    connect(m_context, &RecordStore::recordsChanged, this, [this] {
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
    if (m_state == state && m_error == error)
        return;
    m_state = state;
    m_error = error;
    emit statusChanged();
}

int RecordMirror::pendingCount() const
{
    auto q = m_db->prepare("SELECT count(*) FROM mirror_outbox");
    return q && q->step() ? int(q->int64(0)) : 0;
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
        if (!startOutbox(m_db, &error))
            return fail(error);
        m_outboxStarted = true;
    }
    // What the context holds unsaved joins the outbox first.
    if (m_context->hasChanges())
        m_context->save();
    pushNext();
}

void RecordMirror::fail(const QString &error)
{
    m_busy = false;
    m_retryDelay = m_retryDelay == 0 ? kFirstRetryMs : qMin(m_retryDelay * 2, kLastRetryMs);
    qDebug().noquote() << "Record mirror:" << error;
    setState(State::Failing, error);
    m_poll.stop();
    m_retry.start(m_retryDelay);
}

// --- going up

bool RecordMirror::changedHere(const QString &id, const QString &collection, const QString &known)
{
    auto q = m_db->prepare("SELECT deleted, rowid FROM mirror_outbox WHERE id=?");
    if (!q || !q->bind(1, id).step())
        return false;
    const bool deleted = q->int64(0) != 0;
    const qint64 rowid = q->int64(1);
    const std::optional<Outgoing> o = outgoing(id, collection, deleted, rowid);
    if (!o)
        return true; // an answer still arriving here
    if (o->fingerprint != known)
        return true;
    // Only what came from the cloud was written back here: nothing of ours waits.
    auto settled = m_db->prepare("DELETE FROM mirror_outbox WHERE id=? AND rowid=?");
    settled->bind(1, id).bind(2, rowid).exec();
    return false;
}

std::optional<RecordMirror::Outgoing>
RecordMirror::outgoing(const QString &id, const QString &collection, bool deleted, qint64 rowid)
{
    Outgoing out;
    out.id = id;
    out.collection = collection;
    out.rowid = rowid;
    MirrorDocument doc;
    doc.collection = collection;
    doc.id = documentId(id);
    QVariantMap &f = doc.fields;
    std::unique_ptr<SqliteStatement> q;
    if (collection == kAssistants) {
        q = m_db->prepare("SELECT name, modelId, temperature, systemPromt, isDefault, createdAt "
                          "FROM agent WHERE id=?");
        if (q && q->bind(1, id).step())
            f = {{"name", q->text(0)},
                 {"modelId", q->text(1)},
                 {"temperature", q->real(2)},
                 {"systemPromt", q->text(3)},
                 {"isDefault", q->int64(4) != 0},
                 {"createdAt", q->int64(5)}};
        else
            deleted = true;
    } else if (collection == kChats) {
        q = m_db->prepare("SELECT title, createdAt, updatedAt, agentId FROM chat WHERE id=?");
        if (q && q->bind(1, id).step())
            f = {{"title", q->text(0)},
                 {"createdAt", q->int64(1)},
                 {"updatedAt", q->int64(2)},
                 {"agentId", optionalId(*q, 3)}};
        else
            deleted = true;
    } else if (collection == kMessages) {
        q = m_db->prepare("SELECT chatId, role, content, createdAt, promptTokens, "
                          "completionTokens, tools, usedWebSearch, ending, endingDetail "
                          "FROM message WHERE id=?");
        if (q && q->bind(1, id).step()) {
            // An answer still arriving goes up once, when it ends.
            if (q->int64(8) == qint64(Message::Ending::Streaming))
                return std::nullopt;
            f = {{"chatId", optionalId(*q, 0)}, {"role", q->text(1)},
                 {"content", q->text(2)},       {"createdAt", q->int64(3)},
                 {"promptTokens", q->int64(4)}, {"completionTokens", q->int64(5)},
                 {"tools", q->text(6)},         {"usedWebSearch", q->int64(7) != 0},
                 {"ending", q->int64(8)},       {"endingDetail", q->text(9)}};
        } else {
            deleted = true;
        }
    } else if (collection == kImages) {
        q = m_db->prepare("SELECT messageId, createdAt, data FROM image WHERE id=?");
        if (q && q->bind(1, id).step()) {
            const QByteArray data = q->blob(2);
            const QString sum = QString::fromLatin1(
                QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
            const qint64 parts = (data.size() + imagePartBytes - 1) / imagePartBytes;
            f = {{"messageId", optionalId(*q, 0)},
                 {"createdAt", q->int64(1)},
                 {"size", qint64(data.size())},
                 {"parts", parts},
                 {"sum", sum}};
            // The bytes go in parts of their own, in the same commit as the image: a document
            // holds at most 1 MiB.
            for (qint64 i = 0; i < parts; ++i) {
                MirrorDocument part;
                part.collection = kImageParts;
                part.id = doc.id + QLatin1Char('-') + sum.left(12) + QLatin1Char('-') +
                          QString::number(i);
                part.fields = {{"image", doc.id},
                               {"sum", sum},
                               {"part", i},
                               {"data", data.mid(i * imagePartBytes, imagePartBytes)}};
                out.documents.append(part);
            }
        } else {
            deleted = true;
        }
    } else if (collection == kCitations) {
        q = m_db->prepare(
            "SELECT messageId, createdAt, type, url, title FROM annotation WHERE id=?");
        if (q && q->bind(1, id).step())
            f = {{"messageId", optionalId(*q, 0)},
                 {"createdAt", q->int64(1)},
                 {"type", optionalText(*q, 2)},
                 {"url", optionalText(*q, 3)},
                 {"title", optionalText(*q, 4)}};
        else
            deleted = true;
    } else {
        return std::nullopt;
    }
    if (deleted) {
        f.clear();
        out.documents.clear();
    }
    doc.deleted = deleted;
    out.deleted = deleted;
    out.fingerprint = fingerprint(f, deleted);
    out.documents.prepend(doc);
    return out;
}

void RecordMirror::pushNext()
{
    auto rows = m_db->prepare("SELECT id, kind, deleted, rowid FROM mirror_outbox");
    if (!rows)
        return fail(m_db->lastError());
    struct Row {
        QString id, kind;
        bool deleted;
        qint64 rowid;
    };
    QList<Row> all;
    while (rows->step())
        all.append({rows->text(0), rows->text(1), rows->int64(2) != 0, rows->int64(3)});
    std::stable_sort(all.begin(), all.end(), [](const Row &a, const Row &b) {
        return pushRank(a.kind) < pushRank(b.kind);
    });

    QList<Outgoing> batch;
    QList<MirrorDocument> documents;
    qint64 bytes = 0;
    auto settled = m_db->prepare("DELETE FROM mirror_outbox WHERE id=? AND rowid=?");
    for (const Row &row : std::as_const(all)) {
        std::optional<Outgoing> o = outgoing(row.id, row.kind, row.deleted, row.rowid);
        if (!o)
            continue; // still arriving
        bool knownDeleted = false;
        if (knownFingerprint(row.id, &knownDeleted) == o->fingerprint) {
            // The cloud holds this already (it came from there).
            settled->bind(1, row.id).bind(2, row.rowid).exec();
            continue;
        }
        qint64 size = 0; // of the largest document, and of them all
        qint64 total = 0;
        for (const MirrorDocument &d : std::as_const(o->documents)) {
            qint64 one = 0;
            for (const QVariant &v : d.fields)
                one += v.typeId() == QMetaType::QByteArray ? v.toByteArray().size()
                                                           : v.toString().toUtf8().size();
            size = qMax(size, one);
            total += one;
        }
        if (size > maxDocumentBytes) {
            // Firestore holds no document past 1 MiB: this one stays on this computer only,
            // rather than hold back everything queued behind it.
            qDebug().noquote() << "Record mirror: too large to sync:" << row.kind << row.id;
            settled->bind(1, row.id).bind(2, row.rowid).exec();
            continue;
        }
        if (!batch.isEmpty() && (documents.size() + o->documents.size() > maxWritesPerPush ||
                                 bytes + total > maxBytesPerPush))
            break;
        documents += o->documents;
        bytes += total;
        batch.append(*o);
    }
    if (batch.isEmpty()) {
        m_pullIndex = 0;
        return pullNext();
    }
    if (m_state != State::Failing)
        setState(State::Syncing);
    const int generation = m_generation;
    m_transport->push(documents, [this, generation, batch,
                                  count = documents.size()](const std::optional<QString> &error) {
        if (generation != m_generation)
            return;
        if (error)
            return fail(*error);
        m_written += count;
        ++m_commits;
        auto settled = m_db->prepare("DELETE FROM mirror_outbox WHERE id=? AND rowid=?");
        for (const Outgoing &o : batch) {
            remember(o.id, o.fingerprint, o.deleted);
            // A change made while this was on its way stays to go up next.
            settled->bind(1, o.id).bind(2, o.rowid).exec();
        }
        pushNext();
    });
}

// --- coming down

QString RecordMirror::cursor(const QString &collection) const
{
    auto q = m_db->prepare("SELECT value FROM meta WHERE key=?");
    if (q && q->bind(1, QStringLiteral("mirror.cursor.") + collection).step())
        return q->text(0);
    return {};
}

void RecordMirror::setCursor(const QString &collection, const QString &value)
{
    auto q = m_db->prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    if (q)
        q->bind(1, QStringLiteral("mirror.cursor.") + collection).bind(2, value).exec();
}

void RecordMirror::pullNext()
{
    if (m_pullIndex >= pullOrder().size()) {
        // Every collection is read: what waited for a record of this round finds it now.
        takeWaiting();
        return finishRound();
    }
    const QString collection = pullOrder().at(m_pullIndex);
    // A page that was too large to read is asked for again in smaller ones.
    const int limit =
        qMax(4, (collection == kImageParts ? imagePartsPerPull : pullLimit) >> m_pullShrink);
    const int generation = m_generation;
    m_transport->pull(collection, cursor(collection), limit,
                      [this, generation, collection, limit](const std::optional<QString> &error,
                                                            const QList<MirrorDocument> &docs,
                                                            const QString &next) {
                          if (generation != m_generation)
                              return;
                          if (error) {
                              m_pullShrink = qMin(m_pullShrink + 1, 8);
                              return fail(*error);
                          }
                          apply(collection, docs);
                          setCursor(collection, next);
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
    if (m_context->hasChanges())
        m_context->save();
    setState(State::UpToDate);
    emit upToDate();
    if (m_again)
        return round();
    m_poll.start(m_pollInterval);
}

QString RecordMirror::knownFingerprint(const QString &id, bool *deleted) const
{
    auto q = m_db->prepare("SELECT fingerprint, deleted FROM mirror_known WHERE id=?");
    if (!q || !q->bind(1, id).step())
        return {};
    if (deleted)
        *deleted = q->int64(1) != 0;
    return q->text(0);
}

void RecordMirror::remember(const QString &id, const QString &fp, bool deleted)
{
    auto q = m_db->prepare(
        "INSERT OR REPLACE INTO mirror_known(id, fingerprint, deleted) VALUES(?, ?, ?)");
    if (q)
        q->bind(1, id).bind(2, fp).bind(3, qint64(deleted ? 1 : 0)).exec();
}

void RecordMirror::enqueueTombstone(const QString &id, const QString &collection)
{
    auto q =
        m_db->prepare("INSERT OR REPLACE INTO mirror_outbox(id, kind, deleted) VALUES(?, ?, 1)");
    if (q)
        q->bind(1, id).bind(2, collection).exec();
}

void RecordMirror::loadFor(const QString &collection)
{
    // Children find their parents among every loaded record; an image or a citation that
    // arrives again finds itself.
    if (collection == kMessages || collection == kImages || collection == kCitations) {
        m_context->allRecords(Record::Kind::Message);
        if (collection != kMessages)
            m_context->allRecords(collection == kImages ? Record::Kind::Image
                                                        : Record::Kind::Annotation);
    }
}

void RecordMirror::apply(const QString &collection, const QList<MirrorDocument> &documents)
{
    if (documents.isEmpty())
        return;
    if (collection == kImageParts) {
        for (const MirrorDocument &d : documents)
            stagePart(d);
        return;
    }
    loadFor(collection);
    for (const MirrorDocument &d : documents) {
        if (QUuid::fromString(d.id).isNull())
            continue;
        // Pulls come in the server's order: this copy is newer than one that waited.
        unpark(d.id);
        if (take(d) == Taken::Waiting)
            park(d);
    }
}

RecordMirror::Taken RecordMirror::take(const MirrorDocument &d)
{
    const QString id = storeId(QUuid::fromString(d.id));
    if (d.deleted) {
        applyDeletion(d);
        return Taken::Settled;
    }
    auto dropParts = [&] {
        if (d.collection == kImages) {
            auto clear = m_db->prepare("DELETE FROM mirror_parts WHERE imageId=?");
            clear->bind(1, d.id).exec();
        }
    };
    bool knownDeleted = false;
    const QString known = knownFingerprint(id, &knownDeleted);
    const QString fp = fingerprint(d.fields, false);
    if (knownDeleted) {
        enqueueTombstone(id, d.collection); // a deletion is final
        dropParts();
        return Taken::Settled;
    }
    // Unchanged, or changed here since: the local change goes up and wins.
    if (known == fp || changedHere(id, d.collection, known)) {
        dropParts();
        return Taken::Settled;
    }
    switch (parentOf(d)) {
    case Parent::Awaited:
        return Taken::Waiting;
    case Parent::Gone:
        // A chat keeps going without its assistant; what belongs to a deleted chat or
        // message went with it.
        if (d.collection != kChats) {
            dropParts();
            return Taken::Settled;
        }
        break;
    case Parent::Here:
        break;
    }
    MirrorDocument withData = d;
    if (d.collection == kImages) {
        // The parts come in the same commit as the image, but may be read a round later.
        const auto bytes = assembledImage(d.id, d.fields);
        if (!bytes)
            return Taken::Waiting;
        withData.fields.insert(QStringLiteral("data"), *bytes);
    }
    if (applyOne(withData))
        remember(id, fp, false);
    dropParts();
    return Taken::Settled;
}

RecordMirror::Parent RecordMirror::parentOf(const MirrorDocument &doc) const
{
    QString field;
    if (doc.collection == kChats)
        field = QStringLiteral("agentId");
    else if (doc.collection == kMessages)
        field = QStringLiteral("chatId");
    else if (doc.collection == kImages || doc.collection == kCitations)
        field = QStringLiteral("messageId");
    const QString parent = field.isEmpty() ? QString() : doc.fields.value(field).toString();
    if (parent.isEmpty())
        return Parent::Here; // refers to nothing
    const QUuid uuid = QUuid::fromString(parent);
    if (uuid.isNull())
        return Parent::Gone;
    if (Record *r = m_context->find(uuid); r && !r->isDeleted())
        return Parent::Here;
    return goneHere(parent) ? Parent::Gone : Parent::Awaited;
}

bool RecordMirror::goneHere(const QString &documentId) const
{
    const QString id = storeId(QUuid::fromString(documentId));
    bool deleted = false;
    knownFingerprint(id, &deleted);
    if (deleted)
        return true;
    // Deleted here, and the deletion not sent yet.
    auto q = m_db->prepare("SELECT deleted FROM mirror_outbox WHERE id=?");
    return q && q->bind(1, id).step() && q->int64(0) != 0;
}

void RecordMirror::park(const MirrorDocument &doc)
{
    QByteArray fields;
    QDataStream out(&fields, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << doc.fields;
    auto q =
        m_db->prepare("INSERT OR REPLACE INTO mirror_waiting(id, kind, fields) VALUES(?, ?, ?)");
    if (q)
        q->bind(1, doc.id).bind(2, doc.collection).bindBlob(3, fields).exec();
}

void RecordMirror::unpark(const QString &documentId)
{
    auto q = m_db->prepare("DELETE FROM mirror_waiting WHERE id=?");
    if (q)
        q->bind(1, documentId).exec();
}

void RecordMirror::takeWaiting()
{
    QList<MirrorDocument> waiting;
    {
        auto q = m_db->prepare("SELECT id, kind, fields FROM mirror_waiting");
        while (q && q->step()) {
            MirrorDocument doc;
            doc.id = q->text(0);
            doc.collection = q->text(1);
            QDataStream in(q->blob(2));
            in.setVersion(QDataStream::Qt_6_4);
            in >> doc.fields;
            if (in.status() != QDataStream::Ok || pushRank(doc.collection) < 0) {
                unpark(doc.id); // unreadable: nothing to wait for
                continue;
            }
            waiting.append(doc);
        }
    }
    if (waiting.isEmpty())
        return;
    // Parents first, so a chat that stops waiting lets its messages stop too.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const MirrorDocument &a, const MirrorDocument &b) {
                         return pushRank(a.collection) < pushRank(b.collection);
                     });
    for (const MirrorDocument &doc : std::as_const(waiting)) {
        loadFor(doc.collection);
        if (take(doc) == Taken::Settled)
            unpark(doc.id);
    }
}

bool RecordMirror::applyDeletion(const MirrorDocument &doc)
{
    const QUuid uuid = QUuid::fromString(doc.id);
    const QString id = storeId(uuid);
    if (Record *r = m_context->find(uuid); r && !r->isDeleted())
        m_context->remove(r);
    // The deletion wins over a change made here meanwhile.
    auto q = m_db->prepare("DELETE FROM mirror_outbox WHERE id=?");
    q->bind(1, id).exec();
    remember(id, fingerprint({}, true), true);
    auto parts = m_db->prepare("DELETE FROM mirror_parts WHERE imageId=?");
    parts->bind(1, doc.id).exec();
    return true;
}

void RecordMirror::stagePart(const MirrorDocument &doc)
{
    const QByteArray data = doc.fields.value(QStringLiteral("data")).toByteArray();
    const qint64 part = doc.fields.value(QStringLiteral("part")).toLongLong();
    if (doc.deleted || part < 0 || data.size() > imagePartBytes)
        return;
    auto q = m_db->prepare(
        "INSERT OR REPLACE INTO mirror_parts(imageId, sum, part, data) VALUES(?, ?, ?, ?)");
    q->bind(1, doc.fields.value(QStringLiteral("image")).toString())
        .bind(2, doc.fields.value(QStringLiteral("sum")).toString())
        .bind(3, part)
        .bindBlob(4, data)
        .exec();
}

std::optional<QByteArray> RecordMirror::assembledImage(const QString &id, const QVariantMap &fields)
{
    const QString sum = fields.value(QStringLiteral("sum")).toString();
    const qint64 parts = fields.value(QStringLiteral("parts")).toLongLong();
    const qint64 size = fields.value(QStringLiteral("size")).toLongLong();
    if (parts < 0 || size < 0 || size > AImage::maxDataBytes)
        return std::nullopt;
    auto q = m_db->prepare(
        "SELECT part, data FROM mirror_parts WHERE imageId=? AND sum=? ORDER BY part");
    q->bind(1, id).bind(2, sum);
    QByteArray data;
    qint64 expected = 0;
    while (q->step()) {
        if (q->int64(0) != expected++)
            return std::nullopt;
        data += q->blob(1);
    }
    // Only the whole picture, exactly as it was sent, is taken.
    if (expected != parts || data.size() != size ||
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()) !=
            sum)
        return std::nullopt;
    return data;
}

Record *RecordMirror::applyOne(const MirrorDocument &doc)
{
    const QUuid uuid = QUuid::fromString(doc.id);
    const QVariantMap &f = doc.fields;
    Record *existing = m_context->find(uuid);
    if (existing && (existing->isDeleted() || m_context->writesDeferred(existing)))
        return nullptr; // an answer arriving here right now wins
    auto findAs = [this](const QVariant &id, auto *type) -> decltype(type) {
        using T = std::remove_pointer_t<decltype(type)>;
        const QString text = id.toString();
        if (text.isEmpty())
            return nullptr;
        return qobject_cast<T *>(m_context->find(QUuid::fromString(text)));
    };
    auto adopt = [this, uuid](Record *r, const QVariant &createdAt) {
        r->m_id = uuid;
        r->m_arrived = true;
        r->setCreatedAt(timeOf(createdAt));
    };

    if (doc.collection == kAssistants) {
        auto *a = qobject_cast<Agent *>(existing);
        const bool fresh = !a;
        if (!existing)
            a = new Agent;
        if (!a)
            return nullptr;
        if (fresh)
            adopt(a, f.value("createdAt"));
        a->setName(f.value("name").toString());
        a->setModelId(f.value("modelId").toString());
        a->setTemperature(f.value("temperature").toDouble());
        a->setSystemPromt(f.value("systemPromt").toString());
        a->setIsDefault(f.value("isDefault").toBool());
        a->setCreatedAt(timeOf(f.value("createdAt")));
        if (fresh)
            m_context->insert(a);
        return a;
    }
    if (doc.collection == kChats) {
        auto *c = qobject_cast<AiChat *>(existing);
        const bool fresh = !c;
        if (!existing)
            c = new AiChat;
        if (!c)
            return nullptr;
        if (fresh)
            adopt(c, f.value("createdAt"));
        c->setTitle(f.value("title").toString());
        c->setCreatedAt(timeOf(f.value("createdAt")));
        c->setUpdatedAt(timeOf(f.value("updatedAt")));
        c->setAgent(findAs(f.value("agentId"), static_cast<Agent *>(nullptr)));
        if (fresh)
            m_context->insert(c);
        return c;
    }
    if (doc.collection == kMessages) {
        auto *chat = findAs(f.value("chatId"), static_cast<AiChat *>(nullptr));
        if (!chat && !f.value("chatId").toString().isEmpty())
            return nullptr; // its chat is gone here
        auto *m = qobject_cast<Message *>(existing);
        const bool fresh = !m;
        if (!existing)
            m = new Message;
        if (!m)
            return nullptr;
        if (fresh)
            adopt(m, f.value("createdAt"));
        const auto role = Message::roleFromText(f.value("role").toString());
        const auto tools = Message::decodeTools(f.value("tools").toString().toUtf8());
        m->setRole(role.value_or(Message::Role::User));
        m->setContent(f.value("content").toString());
        m->setCreatedAt(timeOf(f.value("createdAt")));
        m->setPromptTokens(f.value("promptTokens").toLongLong());
        m->setCompletionTokens(f.value("completionTokens").toLongLong());
        m->setTools(tools.value_or(QList<Message::Tool>()));
        m->setUsedWebSearch(f.value("usedWebSearch").toBool());
        const qint64 ending = f.value("ending").toLongLong();
        m->setEnding(ending >= 0 && ending <= qint64(Message::Ending::Failed)
                         ? Message::Ending(ending)
                         : Message::Ending::Complete,
                     f.value("endingDetail").toString());
        if (chat && m->chat() != chat)
            chat->appendMessage(m);
        else if (!chat)
            m->setChat(nullptr);
        if (fresh)
            m_context->insert(m);
        return m;
    }
    if (doc.collection == kImages || doc.collection == kCitations) {
        auto *message = findAs(f.value("messageId"), static_cast<Message *>(nullptr));
        if (!message && !f.value("messageId").toString().isEmpty())
            return nullptr;
        if (doc.collection == kImages) {
            auto *i = qobject_cast<AImage *>(existing);
            const bool fresh = !i;
            if (!existing)
                i = new AImage;
            if (!i)
                return nullptr;
            if (fresh)
                adopt(i, f.value("createdAt"));
            i->setData(f.value("data").toByteArray());
            i->setCreatedAt(timeOf(f.value("createdAt")));
            if (message && i->message() != message)
                message->appendImage(i);
            if (fresh)
                m_context->insert(i);
            return i;
        }
        auto *a = qobject_cast<Annotation *>(existing);
        const bool fresh = !a;
        if (!existing)
            a = new Annotation;
        if (!a)
            return nullptr;
        if (fresh)
            adopt(a, f.value("createdAt"));
        a->setType(optionalString(f.value("type")));
        a->setUrl(optionalString(f.value("url")));
        a->setTitle(optionalString(f.value("title")));
        a->setCreatedAt(timeOf(f.value("createdAt")));
        if (message && a->message() != message)
            message->appendAnnotation(a);
        if (fresh)
            m_context->insert(a);
        return a;
    }
    return nullptr;
}

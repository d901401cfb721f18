#include "records/StoreRecovery.h"

#include "core/SqliteDatabase.h"
#include "records/DefaultAgent.h"
#include "records/StoreFile.h"
#include "records/StoreHeader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <limits>

namespace {

// The columns copied from each table, with what a value must be for its row to be taken:
// T text, t text or NULL, I whole number, R number, B bytes. A store of an older schema may
// lack the last columns; the new store's defaults fill them.
struct Column {
    const char *name;
    char kind;
};
struct Table {
    const char *name;
    const char *kind; // how the user calls its records
    QList<Column> columns;
};
// The kinds are translated where they are shown.
const Table kAgent{"agent",
                   QT_TRANSLATE_NOOP("StoreRecovery", "assistants"),
                   {{"id", 'T'},
                    {"name", 'T'},
                    {"modelId", 'T'},
                    {"temperature", 'R'},
                    {"systemPromt", 'T'},
                    {"isDefault", 'I'},
                    {"isDefaultInt", 'I'},
                    {"createdAt", 'I'},
                    {"maxTokens", 'I'}}};
const Table kChat{
    "chat",
    QT_TRANSLATE_NOOP("StoreRecovery", "chats"),
    {{"id", 'T'}, {"title", 'T'}, {"createdAt", 'I'}, {"updatedAt", 'I'}, {"agentId", 't'}}};
const Table kMessage{"message",
                     QT_TRANSLATE_NOOP("StoreRecovery", "messages"),
                     {{"id", 'T'},
                      {"chatId", 't'},
                      {"role", 'T'},
                      {"content", 'T'},
                      {"createdAt", 'I'},
                      {"promptTokens", 'I'},
                      {"completionTokens", 'I'},
                      {"tools", 'T'},
                      {"usedWebSearch", 'I'},
                      {"ending", 'I'},
                      {"endingDetail", 'T'}}};
const Table kImage{"image",
                   QT_TRANSLATE_NOOP("StoreRecovery", "images"),
                   {{"id", 'T'}, {"messageId", 't'}, {"createdAt", 'I'}, {"data", 'B'}}};
const Table kAnnotation{"annotation",
                        QT_TRANSLATE_NOOP("StoreRecovery", "citations"),
                        {{"id", 'T'},
                         {"messageId", 't'},
                         {"createdAt", 'I'},
                         {"type", 't'},
                         {"url", 't'},
                         {"title", 't'}}};

bool fits(const QVariant &value, char kind)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return kind == 'I' || kind == 'R';
    case QMetaType::Double:
        return kind == 'R';
    case QMetaType::QString:
        return kind == 'T' || kind == 't';
    case QMetaType::QByteArray:
        return kind == 'B';
    default: // NULL
        return kind == 't';
    }
}

using Row = QVariantList; // the table's columns present in the damaged store, in order

// Reads a table of the damaged store in rowid order, stepping over the parts that cannot be
// read: where reading stops with an error, the smallest rowid from which it can go on is
// searched for (doubling, then halving), and the rows in between are lost with their pages.
// Calls `take` for every row read; returns whether anything had to be stepped over.
template <typename Take>
bool readAround(SqliteDatabase *db, const QByteArray &select, int width, Take take)
{
    auto q = db->prepare(select.constData());
    if (!q)
        return true;
    // Whether rows can be read again from rowid `from` on: its first row, or the end.
    auto readableFrom = [&](qint64 from) {
        q->reset();
        q->bind(1, from);
        const bool row = q->step();
        const bool ok = q->error().isEmpty() && (!row || q->int64(0) >= from);
        q->reset();
        return ok;
    };
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    bool skipped = false;
    qint64 from = std::numeric_limits<qint64>::min();
    for (;;) {
        q->reset();
        q->bind(1, from);
        qint64 failedAt = from;
        bool broken = false;
        while (q->step()) {
            // Rowids only grow: one that does not was read from a page of garbage (a page
            // past the end of a file cut short reads as zeros).
            const qint64 rowid = q->int64(0);
            if (rowid < failedAt) {
                broken = true;
                break;
            }
            Row row;
            row.reserve(width);
            for (int i = 0; i < width; ++i)
                row.append(q->value(i + 1));
            take(row);
            if (rowid == kMax)
                return skipped;
            failedAt = rowid + 1;
        }
        if (!broken && q->error().isEmpty())
            return skipped;
        skipped = true;
        // From `failedAt` nothing can be read: find the nearest start after it that can.
        qint64 bad = failedAt;
        qint64 step = 1;
        qint64 good = 0;
        for (;;) {
            if (step > kMax - bad)
                return true; // nothing readable up to the end of the rowids
            if (readableFrom(bad + step)) {
                good = bad + step;
                break;
            }
            bad += step;
            step *= 2;
        }
        while (good - bad > 1) {
            const qint64 mid = bad + (good - bad) / 2;
            (readableFrom(mid) ? good : bad) = mid;
        }
        from = good;
    }
}

// The first page of a new, empty store: put in place of a damaged first page so that the
// tables can be found where a store made by Tavix keeps them (their first pages are given out
// in the order the tables are made, and never move).
QByteArray templateFirstPage(const QString &scratch, QString *error)
{
    const QString folder = QDir(scratch).filePath(QStringLiteral("template"));
    if (!StoreFile::open(folder, error)) // made, then closed
        return {};
    QFile file(QDir(folder).filePath(QLatin1String(StoreFile::fileName)));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray header = file.read(StoreHeader::size);
    if (header.size() < StoreHeader::size) {
        *error = QStringLiteral("the new store is too short");
        return {};
    }
    file.seek(0);
    return file.read(StoreHeader::pageSize(header));
}

// Whether the store's list of tables can be read and names the tables chats live in.
bool tablesFound(SqliteDatabase *db)
{
    auto q = db->prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                         "name IN ('chat', 'message')");
    return q && q->step() && q->int64(0) == 2;
}

QStringList columnsOf(SqliteDatabase *db, const char *table)
{
    QStringList names;
    auto q = db->prepare("SELECT name FROM pragma_table_info(?)");
    if (!q)
        return names;
    q->bind(1, QString::fromLatin1(table));
    while (q->step())
        names.append(q->text(0));
    return names;
}

struct Copied {
    QList<Row> rows;
    QStringList columns; // of the rows, in order
    bool damaged = false;
    int invalid = 0;
};

Copied readTable(SqliteDatabase *db, const Table &table)
{
    Copied copied;
    const QStringList present = columnsOf(db, table.name);
    QList<char> kinds;
    for (const Column &column : table.columns) {
        if (present.contains(QLatin1String(column.name))) {
            copied.columns.append(QLatin1String(column.name));
            kinds.append(column.kind);
        }
    }
    if (copied.columns.isEmpty() || copied.columns.first() != QLatin1String("id")) {
        copied.damaged = true; // the table's description could not be read
        return copied;
    }
    const QByteArray select = "SELECT rowid, " +
                              copied.columns.join(QLatin1String(", ")).toLatin1() + " FROM " +
                              table.name + " WHERE rowid>=? ORDER BY rowid";
    copied.damaged = readAround(db, select, int(copied.columns.size()), [&](const Row &row) {
        for (int i = 0; i < row.size(); ++i) {
            if (!fits(row.at(i), kinds.at(i))) {
                ++copied.invalid;
                return;
            }
        }
        if (row.first().toString().isEmpty()) {
            ++copied.invalid;
            return;
        }
        copied.rows.append(row);
    });
    return copied;
}

bool insertRows(SqliteDatabase *db, const char *table, const QStringList &columns,
                const QList<Row> &rows, QString *error)
{
    QStringList marks;
    for (int i = 1; i <= columns.size(); ++i)
        marks.append(QLatin1Char('?') + QString::number(i));
    const QByteArray sql = QByteArray("INSERT OR IGNORE INTO ") + table + '(' +
                           columns.join(QLatin1String(", ")).toLatin1() + ") VALUES(" +
                           marks.join(QLatin1String(", ")).toLatin1() + ')';
    auto q = db->prepare(sql.constData());
    if (!q) {
        *error = db->lastError();
        return false;
    }
    for (const Row &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            q->bindValue(i + 1, row.at(i));
        if (!q->exec()) {
            *error = q->error();
            return false;
        }
    }
    return true;
}

QSet<QString> idsOf(const QList<Row> &rows)
{
    QSet<QString> ids;
    for (const Row &row : rows)
        ids.insert(row.first().toString());
    return ids;
}

// The write-ahead log beside a store file.
QString logOf(const QString &store)
{
    return store + QStringLiteral("-wal");
}

} // namespace

void StoreRecovery::keepWholePagesOnly(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    using namespace StoreHeader;
    QByteArray header = file.read(size);
    if (header.size() < size)
        return;
    const qint64 page = pageSize(header);
    if (page < 512 || (page & (page - 1)) != 0)
        return;
    const qint64 pages = file.size() / page;
    file.resize(pages * page);
    setField(header, pageCount, quint32(pages));
    setField(header, countValidFor, field(header, changeCounter)); // the count holds now
    file.seek(0);
    file.write(header);
}

QString StoreRecovery::remadeChatTitle()
{
    return QCoreApplication::translate("StoreRecovery", "Recovered Chat");
}

QString StoreRecovery::setAside(const QString &folder, QString *error, const QDateTime &now)
{
    const QDir dir(folder);
    const QString store = dir.filePath(QLatin1String(StoreFile::fileName));
    const QString stem = QLatin1String(StoreFile::fileName) + QStringLiteral(".damaged-") +
                         now.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString name = stem;
    for (int n = 2; QFile::exists(dir.filePath(name)); ++n)
        name = stem + QLatin1Char('-') + QString::number(n);
    const QString kept = dir.filePath(name);
    // The log goes first: a log left behind would be read into the next store of that name.
    if (QFile::exists(logOf(store)) && !QFile::rename(logOf(store), logOf(kept))) {
        *error = QStringLiteral("cannot move %1 aside").arg(logOf(store));
        return {};
    }
    if (QFile::exists(store) && !QFile::rename(store, kept)) {
        QFile::rename(logOf(kept), logOf(store));
        *error = QStringLiteral("cannot move %1 aside").arg(store);
        return {};
    }
    QFile::remove(store + QStringLiteral("-shm")); // an index of the log, made again
    return name;
}

StoreRecovery::Report StoreRecovery::recover(const QString &folder, const QDateTime &now)
{
    Report report;
    const QDir dir(folder);
    const QString store = dir.filePath(QLatin1String(StoreFile::fileName));
    if (!QFile::exists(store)) {
        report.error = QStringLiteral("there is no store in %1").arg(folder);
        return report;
    }
    // All the work is done beside the store, so that the new store is moved into place.
    QTemporaryDir scratch(dir.filePath(QStringLiteral(".Tavix.recovering-XXXXXX")));
    if (!scratch.isValid()) {
        report.error =
            QStringLiteral("cannot make a folder to work in: %1").arg(scratch.errorString());
        return report;
    }
    // The damaged file is only ever read: SQLite may write to what it opens (a log it
    // replays), so it reads a copy.
    const QString copy = scratch.filePath(QStringLiteral("damaged.store"));
    if (!QFile::copy(store, copy) ||
        (QFile::exists(logOf(store)) && !QFile::copy(logOf(store), logOf(copy)))) {
        report.error = QStringLiteral("cannot copy the damaged store (is the disk full?)");
        return report;
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    QString error;
    keepWholePagesOnly(copy);
    auto damaged = SqliteDatabase::open(copy, &error);
    if (damaged && !tablesFound(damaged.get())) {
        // The first page, which lists the tables, is lost: a new store's takes its place.
        damaged.reset();
        const QByteArray first = templateFirstPage(scratch.path(), &error);
        QFile file(copy);
        if (first.isEmpty() || !file.open(QIODevice::ReadWrite) ||
            file.write(first) != first.size()) {
            report.error = QStringLiteral("cannot read the damaged store: %1").arg(error);
            return report;
        }
        file.close();
        keepWholePagesOnly(copy);
        damaged = SqliteDatabase::open(copy, &error);
    }
    if (!damaged) {
        report.error = QStringLiteral("cannot read the damaged store: %1").arg(error);
        return report;
    }
    damaged->exec("PRAGMA cell_size_check=ON");

    Copied agents = readTable(damaged.get(), kAgent);
    Copied chats = readTable(damaged.get(), kChat);
    Copied messages = readTable(damaged.get(), kMessage);
    Copied images = readTable(damaged.get(), kImage);
    Copied annotations = readTable(damaged.get(), kAnnotation);
    damaged.reset();

    // Chats name assistants that may be lost (the default is made again at start-up), messages
    // name chats that may be lost (made again), images and citations name messages.
    const QSet<QString> agentIds = idsOf(agents.rows);
    const QString defaultId = defaultAgentId().toString(QUuid::WithoutBraces);
    const int agentColumn = int(chats.columns.indexOf(QLatin1String("agentId")));
    for (Row &chat : chats.rows) {
        if (agentColumn > 0 && !chat.at(agentColumn).isNull()) {
            const QString id = chat.at(agentColumn).toString();
            if (id != defaultId && !agentIds.contains(id))
                chat[agentColumn] = QVariant();
        }
    }
    QSet<QString> chatIds = idsOf(chats.rows);
    const int chatColumn = int(messages.columns.indexOf(QLatin1String("chatId")));
    const int createdColumn = int(messages.columns.indexOf(QLatin1String("createdAt")));
    QHash<QString, std::pair<qint64, qint64>> remade; // chat id: first and last message
    for (const Row &message : std::as_const(messages.rows)) {
        const QVariant chatId = message.value(chatColumn);
        if (chatId.isNull() || chatIds.contains(chatId.toString()))
            continue;
        const qint64 at = message.value(createdColumn).toLongLong();
        auto it = remade.find(chatId.toString());
        if (it == remade.end())
            remade.insert(chatId.toString(), {at, at});
        else
            *it = {std::min(it->first, at), std::max(it->second, at)};
    }
    QList<Row> remadeChats;
    for (auto it = remade.cbegin(); it != remade.cend(); ++it)
        remadeChats.append(Row{it.key(), remadeChatTitle(), it.value().first, it.value().second});
    const QSet<QString> messageIds = idsOf(messages.rows);
    auto keepWithMessage = [&](Copied &copied) {
        const int column = int(copied.columns.indexOf(QLatin1String("messageId")));
        QList<Row> kept;
        for (const Row &row : std::as_const(copied.rows)) {
            if (!row.value(column).isNull() && !messageIds.contains(row.value(column).toString()))
                ++report.leftOut;
            else
                kept.append(row);
        }
        copied.rows = kept;
    };
    keepWithMessage(images);
    keepWithMessage(annotations);

    // The new store, made as any store is, then filled in one transaction.
    const QString fresh = scratch.filePath(QStringLiteral("new"));
    if (!StoreFile::open(fresh, &error)) {
        report.error = QStringLiteral("cannot make a new store: %1").arg(error);
        return report;
    }
    const QString freshStore = QDir(fresh).filePath(QLatin1String(StoreFile::fileName));
    {
        auto db = SqliteDatabase::open(freshStore, &error);
        if (!db || !db->exec("BEGIN", &error) ||
            !insertRows(db.get(), kAgent.name, agents.columns, agents.rows, &error) ||
            !insertRows(db.get(), kChat.name, chats.columns, chats.rows, &error) ||
            !insertRows(db.get(), kChat.name,
                        {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("createdAt"),
                         QStringLiteral("updatedAt")},
                        remadeChats, &error) ||
            !insertRows(db.get(), kMessage.name, messages.columns, messages.rows, &error) ||
            !insertRows(db.get(), kImage.name, images.columns, images.rows, &error) ||
            !insertRows(db.get(), kAnnotation.name, annotations.columns, annotations.rows,
                        &error) ||
            !db->exec("COMMIT", &error) || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)", &error)) {
            report.error = QStringLiteral("cannot write the new store: %1").arg(error);
            return report;
        }
    }
    // Only now is anything in the data folder changed: the damaged file is moved aside, and
    // the new store takes its place.
    report.keptAs = setAside(folder, &error, now);
    if (report.keptAs.isEmpty()) {
        report.error = error;
        return report;
    }
    if (!QFile::rename(freshStore, store)) {
        report.error = QStringLiteral("cannot move the new store into place; the damaged store "
                                      "was kept as %1")
                           .arg(report.keptAs);
        return report;
    }
    report.assistants = int(agents.rows.size());
    report.chats = int(chats.rows.size() + remadeChats.size());
    report.chatsRemade = int(remadeChats.size());
    report.messages = int(messages.rows.size());
    report.images = int(images.rows.size());
    report.citations = int(annotations.rows.size());
    for (const auto &[table, copied] :
         {std::pair{&kChat, &chats}, std::pair{&kMessage, &messages}, std::pair{&kImage, &images},
          std::pair{&kAnnotation, &annotations}, std::pair{&kAgent, &agents}}) {
        if (copied->damaged || copied->invalid > 0)
            report.damagedKinds.append(QLatin1String(table->kind));
    }
    return report;
}

QString StoreRecovery::Report::summary() const
{
    auto tr = [](const char *text, int n = -1) {
        return QCoreApplication::translate("StoreRecovery", text, nullptr, n);
    };
    // "%n chat(s)" reads as such without a translation loaded: English is spelled out.
    auto count = [&tr](int n, const char *one, const char *many) {
        return (n == 1 ? tr(one) : tr(many)).arg(QLocale().toString(n));
    };
    QStringList parts;
    QStringList found;
    for (const auto &[n, one, many] : {std::tuple{chats, "%1 chat", "%1 chats"},
                                       std::tuple{messages, "%1 message", "%1 messages"},
                                       std::tuple{images, "%1 image", "%1 images"},
                                       std::tuple{citations, "%1 citation", "%1 citations"},
                                       std::tuple{assistants, "%1 assistant", "%1 assistants"}}) {
        if (n > 0)
            found.append(count(n, one, many));
    }
    if (found.isEmpty())
        parts.append(tr("Nothing could be read from the damaged store."));
    else
        parts.append(tr("Recovered %1.").arg(QLocale().createSeparatedList(found)));
    if (chatsRemade > 0)
        parts.append(count(chatsRemade, "%1 chat lost its title and is named \"%2\".",
                           "%1 chats lost their titles and are named \"%2\".")
                         .arg(remadeChatTitle()));
    if (!damagedKinds.isEmpty()) {
        QStringList kinds;
        for (const QString &kind : damagedKinds)
            kinds.append(tr(kind.toLatin1().constData()));
        parts.append(tr("Some %1 were on damaged parts of the store and could not be read.")
                         .arg(QLocale().createSeparatedList(kinds)));
    }
    if (leftOut > 0)
        parts.append(count(leftOut, "%1 image or citation whose message was lost was left out.",
                           "%1 images or citations whose message was lost were left out."));
    if (!keptAs.isEmpty())
        parts.append(tr("The damaged store was kept as %1 in the data folder.").arg(keptAs));
    return parts.join(QLatin1Char(' '));
}

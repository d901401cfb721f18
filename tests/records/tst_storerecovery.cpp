/*
 * Builds a store of known rows in a temporary folder, harms its file or its log, and checks what
 * opening and recovering it give back. The rows are written and read through plain SQL on separate
 * connections, so the results of StoreFile and StoreRecovery are judged by SQLite rather than by
 * themselves. Tables are compared as maps from id to one joined string, and files by their hash.
 * The order matters: the expected rows and the hash of the harmed file are taken before recovery,
 * and a store object is closed before its file is read again.
 */
#include "core/SqliteDatabase.h"
#include "records/StoreFile.h"
#include "records/StoreRecovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A file that can't be opened gives an empty array, not a 32-byte digest.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString storeIn(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(StoreFile::fileName));
}

using Rows = QMap<QString, QString>; // id: the row's content, in one string

// Every row of a table, by id; `select` gives the id first, then what is compared.
Rows rowsOf(SqliteDatabase *db, const char *select)
{
    // The first column becomes the key and the others are joined with bars: message 1 of chat 0 is
    // stored under msg-0-1 as "chat-0|assistant|" followed by its text, time and token count. A
    // query that can't be prepared, for instance because the table doesn't exist, gives an empty
    // map.
    Rows rows;
    auto q = db->prepare(select);
    if (!q)
        return rows;
    while (q->step()) {
        QStringList values;
        for (int i = 1; i < q->columnCount(); ++i)
            values.append(q->value(i).toString());
        rows.insert(q->text(0), values.join(QLatin1Char('|')));
    }
    return rows;
}

// chatId must stay right after id: the recovery test takes the first field of a joined row as the
// message's chat. A WHERE clause can't be added here either, since readableRows appends its own.
const char *const kMessages =
    "SELECT id, chatId, role, content, createdAt, completionTokens FROM message";
const char *const kChats = "SELECT id, title, updatedAt, agentId FROM chat";
// hex() turns the blob into plain text, so that its bytes can be joined and compared as a string
// without loss.
const char *const kImages = "SELECT id, messageId, hex(data) FROM image";
const char *const kCitations = "SELECT id, messageId, url, title FROM annotation";
const char *const kAgents = "SELECT id, name, temperature, systemPromt FROM agent";

// What the record says of a table, by its query.
struct Tables {
    Rows messages, chats, images, citations, agents;
};

// Opens its own connection and closes it on return, so each call is a fresh snapshot of what the
// file holds at that moment.
Tables tablesOf(const QString &path)
{
    auto db = SqliteDatabase::open(path, nullptr);
    return {rowsOf(db.get(), kMessages), rowsOf(db.get(), kChats), rowsOf(db.get(), kImages),
            rowsOf(db.get(), kCitations), rowsOf(db.get(), kAgents)};
}

// The rows SQLite itself can still read from a damaged copy, each looked up on its own by
// rowid (rowids taken from the whole store): what recovery must not lose.
Rows readableRows(const QString &damagedCopy, const QString &whole, const char *table,
                  const char *select)
{
    // The rowids come from the whole store because a scan of the damaged copy would stop at the
    // first bad page and hide the good rows behind it.
    QList<qint64> rowids;
    {
        auto db = SqliteDatabase::open(whole, nullptr);
        auto q = db->prepare((QByteArray("SELECT rowid FROM ") + table).constData());
        while (q->step())
            rowids.append(q->int64(0));
    }
    Rows rows;
    auto db = SqliteDatabase::open(damagedCopy, nullptr);
    // If the damaged copy's table list can't be read, the query can't be prepared and no row
    // counts as readable.
    auto q = db->prepare((QByteArray(select) + " WHERE rowid=?").constData());
    if (!q)
        return rows;
    for (qint64 rowid : std::as_const(rowids)) {
        // SQLite refuses to bind to a statement that is still in the middle of a run, and a failed
        // lookup must not spoil the next one.
        q->reset();
        q->bind(1, rowid);
        // No row and a read error are treated alike. Each lookup walks the tree to a single row,
        // so a bad page costs just the rows that need it.
        if (!q->step())
            continue;
        QStringList values;
        for (int i = 1; i < q->columnCount(); ++i)
            values.append(q->value(i).toString());
        rows.insert(q->text(0), values.join(QLatin1Char('|')));
    }
    return rows;
}

// A store as a year of use leaves it: assistants, 40 chats of 30 messages (some long enough
// to spill over pages), images and citations.
void fillStore(const QString &folder)
{
    QString error;
    // Opening the folder through StoreFile creates the tables. The returned object is gone at the
    // end of this statement, so the store is closed before the plain connection below opens the
    // same file.
    QVERIFY2(StoreFile::open(folder, &error), qPrintable(error));
    auto db = SqliteDatabase::open(storeIn(folder), nullptr);
    // One transaction for all the inserts; otherwise each of them would be committed on its own,
    // which is far slower.
    QVERIFY(db->exec("BEGIN"));
    auto agent = db->prepare("INSERT INTO agent(id, name, modelId, temperature, systemPromt, "
                             "isDefault, isDefaultInt, createdAt, maxTokens) "
                             "VALUES(?,?,'openai/gpt-4o',0.7,?,0,0,?,0)");
    auto chat = db->prepare("INSERT INTO chat(id, title, createdAt, updatedAt, agentId) "
                            "VALUES(?,?,?,?,?)");
    auto message =
        db->prepare("INSERT INTO message(id, chatId, role, content, createdAt, promptTokens, "
                    "completionTokens, tools, usedWebSearch) VALUES(?,?,?,?,?,10,?,'[]',0)");
    auto image = db->prepare("INSERT INTO image(id, messageId, createdAt, data) VALUES(?,?,?,?)");
    auto citation = db->prepare("INSERT INTO annotation(id, messageId, createdAt, type, url, "
                                "title) VALUES(?,?,?,'url_citation',?,?)");
    // A fixed seed gives the same texts and images in every run, so a given kind of damage meets
    // the same content.
    QRandomGenerator random(7);
    for (int a = 0; a < 3; ++a)
        QVERIFY(agent->bind(1, QStringLiteral("agent-%1").arg(a))
                    .bind(2, QStringLiteral("Assistant %1").arg(a))
                    .bind(3, QStringLiteral("You are helper number %1.").arg(a))
                    .bind(4, qint64(1000 + a))
                    .exec());
    // Each message moves this clock on by one, so times are unique and a chat's updatedAt is the
    // time of its last message: chat 0 gets a start ending in 000 and an update ending in 030, and
    // its messages run from 001 to 030.
    qint64 at = 1700000000000;
    for (int c = 0; c < 40; ++c) {
        const QString chatId = QStringLiteral("chat-%1").arg(c);
        QVERIFY(chat->bind(1, chatId)
                    .bind(2, QStringLiteral("Chat number %1").arg(c))
                    .bind(3, at)
                    .bind(4, at + 30)
                    .bind(5, QStringLiteral("agent-%1").arg(c % 3))
                    .exec());
        for (int m = 0; m < 30; ++m) {
            const QString id = QStringLiteral("msg-%1-%2").arg(c).arg(m);
            // Messages 6, 13, 20 and 27 of each chat get at least 9000 characters, more than two
            // 4096-byte pages; the others aim for 200 to 999. Whole sentences are added until the
            // length is reached, so texts run slightly over.
            const int length = m % 7 == 6 ? 9000 : 200 + int(random.bounded(800));
            QString content;
            while (content.size() < length)
                content += QStringLiteral("Words of message %1 in chat %2. ").arg(m).arg(c);
            QVERIFY(message->bind(1, id)
                        .bind(2, chatId)
                        .bind(3, QString::fromLatin1(m % 2 ? "assistant" : "user"))
                        .bind(4, content)
                        .bind(5, ++at)
                        .bind(6, qint64(m))
                        .exec());
            // One image per chat, 40 in all. Its 6000 bytes don't fit in one page either, so
            // images also test rows that spill over.
            if (m == 4) {
                QByteArray data(6000, Qt::Uninitialized);
                for (char &b : data)
                    b = char(random.bounded(256));
                QVERIFY(image->bind(1, QStringLiteral("img-%1").arg(c))
                            .bind(2, id)
                            .bind(3, at)
                            .bindBlob(4, data)
                            .exec());
            }
            if (m == 5)
                QVERIFY(citation->bind(1, QStringLiteral("cite-%1").arg(c))
                            .bind(2, id)
                            .bind(3, at)
                            .bind(4, QStringLiteral("https://example.org/%1").arg(c))
                            .bind(5, QStringLiteral("Source %1").arg(c))
                            .exec());
        }
    }
    QVERIFY(db->exec("COMMIT"));
    // Moves all that is still in the write-ahead log into the main file and empties the log. The
    // tests copy, hash and damage the main file by itself, so every row has to be in it.
    QVERIFY(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// ReadWrite keeps the rest of the file; opening it with WriteOnly alone would empty it first.
void overwrite(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(at));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The seed is fixed, so the same size gives the same bytes in every run.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// The page of a table's b-tree at a fraction of its leaves, as SQLite lays them out.
qint64 leafPage(const QString &path, const char *table, double fraction)
{
    // dbstat is SQLite's own table of page use, and sorting by path puts the leaves in tree order.
    // The fraction runs from 0 for the first leaf to 1 for the last, rounded down: 0.5 of 11
    // leaves is index 5. A table without leaves gives -1.
    auto db = SqliteDatabase::open(path, nullptr);
    auto q = db->prepare("SELECT pageno FROM dbstat WHERE name=? AND pagetype='leaf' "
                         "ORDER BY path");
    q->bind(1, QString::fromLatin1(table));
    QList<qint64> pages;
    while (q->step())
        pages.append(q->int64(0));
    return pages.isEmpty() ? -1 : pages.at(int(fraction * double(pages.size() - 1)));
}

// Checks one direction: extra rows in `have` are accepted, and an empty `need` passes. On failure
// `missing` gets the id of the first row that is absent or differs.
bool containsAll(const Rows &have, const Rows &need, QString *missing)
{
    for (auto it = need.cbegin(); it != need.cend(); ++it) {
        // An absent id yields an empty string. That can't pass for a real row, since each query
        // compares at least two columns and the joined string therefore holds a bar.
        if (have.value(it.key()) != it.value()) {
            *missing = it.key();
            return false;
        }
    }
    return true;
}
} // namespace

class StoreRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void damagedStoresAreRefusedUntouchedAndRecovered_data();
    void damagedStoresAreRefusedUntouchedAndRecovered();
    void lostOrDamagedLogOpensWhatWasWritten_data();
    void lostOrDamagedLogOpensWhatWasWritten();
    void foreignDatabaseIsKeptAsideForAnEmptyStore();
};

void StoreRecoveryTest::damagedStoresAreRefusedUntouchedAndRecovered_data()
{
    // `damage` selects the branch in the test, `where` is a fraction of the leaves or of the file
    // size, and `everything` demands that all rows come back.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<double>("where");
    QTest::addColumn<bool>("everything"); // only the list of tables was lost
    QTest::newRow("random bytes") << "random" << 0.0 << false;
    // The first page holds the file header and the start of the table list, while the rows of the
    // other tables lie in later pages. That is why all of them are expected back.
    QTest::newRow("first page random") << "first page random" << 0.0 << true;
    QTest::newRow("table list zeroed") << "table list zeroed" << 0.0 << true;
    for (double at : {0.2, 0.5, 0.9})
        QTest::addRow("message page zeroed at %.0f%%", at * 100) << "message page" << at << false;
    QTest::newRow("chat page zeroed") << "chat page" << 0.0 << false;
    // Cuts the file to 5%, 15% and so on up to 95% of its size.
    for (int tenth = 0; tenth < 10; ++tenth) {
        const double at = 0.05 + 0.1 * tenth;
        QTest::addRow("truncated to %.0f%%", at * 100) << "truncated" << at << false;
    }
}

// Whatever the damage, opening refuses the store as damaged and leaves it as it was; recovery
// copies every row SQLite can still read (and nothing it made up) into a store that opens,
// and keeps the damaged file, unchanged, beside it.
void StoreRecoveryTest::damagedStoresAreRefusedUntouchedAndRecovered()
{
    QFETCH(QString, damage);
    QFETCH(double, where);
    QFETCH(bool, everything);
    QTemporaryDir dir;
    const QString path = storeIn(dir.path());
    fillStore(dir.path());
    const QString wholeCopy = dir.filePath(QStringLiteral("whole.copy"));
    QVERIFY(QFile::copy(path, wholeCopy));
    const Tables whole = tablesOf(wholeCopy);
    // 40 chats of 30 messages. This also catches a fill that stopped early, because a failed check
    // inside fillStore returns from that helper alone.
    QCOMPARE(whole.messages.size(), 1200);

    const qint64 size = QFileInfo(path).size();
    constexpr int kPage = 4096;
    if (damage == QLatin1String("random")) {
        overwrite(path, 0, randomBytes(size));
    } else if (damage == QLatin1String("first page random")) {
        overwrite(path, 0, randomBytes(kPage));
    } else if (damage == QLatin1String("table list zeroed")) {
        // The first 100 bytes are SQLite's file header and stay valid; the table list that follows
        // them on the page is wiped.
        overwrite(path, 100, QByteArray(kPage - 100, '\0'));
    } else if (damage == QLatin1String("message page") || damage == QLatin1String("chat page")) {
        // The page is looked up in the copy, which is byte for byte the same at this point, so the
        // store itself isn't opened.
        const qint64 page =
            leafPage(wholeCopy, damage == QLatin1String("chat page") ? "chat" : "message", where);
        QVERIFY(page > 1);
        // SQLite counts pages from 1, so page 3 starts at byte 8192.
        overwrite(path, (page - 1) * kPage, QByteArray(kPage, '\0'));
    } else {
        QFile f(path);
        QVERIFY(f.resize(qint64(double(size) * where)));
    }
    // Taken after the damage and before anything opens the store: both the refused open and the
    // kept file are measured against it.
    const QByteArray damagedHash = fileHash(path);
    // What must survive, read before recovery from a copy of the damaged file.
    const QString damagedCopy = dir.filePath(QStringLiteral("damaged.copy"));
    QVERIFY(QFile::copy(path, damagedCopy));
    // Done on the copy, so that the store keeps the exact bytes just hashed, including a cut in
    // the middle of a page.
    StoreRecovery::keepWholePagesOnly(damagedCopy);
    // Without a table list plain SQL finds no table, and the readable rows would be an empty set
    // that proves nothing. The whole store is the measure in those cases.
    const Rows readable =
        everything ? whole.messages : readableRows(damagedCopy, wholeCopy, "message", kMessages);
    const Rows readableImages =
        everything ? whole.images : readableRows(damagedCopy, wholeCopy, "image", kImages);

    QString error;
    StoreFile::Failure failure = StoreFile::Failure::None;
    QVERIFY(!StoreFile::open(dir.path(), &error, &failure));
    QCOMPARE(failure, StoreFile::Failure::Damaged);
    QVERIFY2(error.contains(QLatin1String("left as it is")), qPrintable(error));
    QCOMPARE(fileHash(path), damagedHash);

    // The time is passed in, which makes the kept file's name predictable: 9:30:05 becomes 093005
    // at its end.
    const StoreRecovery::Report report =
        StoreRecovery::recover(dir.path(), QDateTime(QDate(2026, 12, 18), QTime(9, 30, 5)));
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.keptAs, QStringLiteral("Tavix.store.damaged-2026-12-18-093005"));
    QCOMPARE(fileHash(dir.filePath(report.keptAs)), damagedHash);
    // No working files may remain. Names with a leading dot are hidden on Unix, so they are listed
    // only with the Hidden flag.
    QVERIFY(!QDir(dir.path())
                 .entryList({QStringLiteral(".Tavix.recovering*")}, QDir::AllEntries | QDir::Hidden)
                 .size());

    auto reopened = StoreFile::open(dir.path(), &error, &failure);
    QVERIFY2(reopened, qPrintable(error));
    // Closes the store before its file is read through another connection.
    reopened.reset();
    const Tables recovered = tablesOf(path);
    QString missing;
    QVERIFY2(containsAll(recovered.messages, readable, &missing), qPrintable(missing));
    QVERIFY2(containsAll(recovered.images, readableImages, &missing), qPrintable(missing));
    // Nothing is made up: what was recovered is what was stored.
    QVERIFY2(containsAll(whole.messages, recovered.messages, &missing), qPrintable(missing));
    // Together with the checks above this bounds recovery on both sides: readable rows are within
    // the recovered ones, and those within the whole store. Chats are left out, since one made
    // again in place of a lost chat has no equal in the whole store.
    QVERIFY2(containsAll(whole.images, recovered.images, &missing), qPrintable(missing));
    QVERIFY2(containsAll(whole.citations, recovered.citations, &missing), qPrintable(missing));
    QVERIFY2(containsAll(whole.agents, recovered.agents, &missing), qPrintable(missing));
    // Every recovered message is in a chat: its own, or one made again in its place.
    QSet<QString> chatIds;
    for (auto it = recovered.chats.cbegin(); it != recovered.chats.cend(); ++it)
        chatIds.insert(it.key());
    // The first field of a message row is its chatId: "chat-3|user|..." gives chat-3.
    for (const QString &row : std::as_const(recovered.messages))
        QVERIFY(chatIds.contains(row.section(QLatin1Char('|'), 0, 0)));
    if (everything) {
        QCOMPARE(recovered.chats, whole.chats);
        QCOMPARE(recovered.citations, whole.citations);
        QCOMPARE(recovered.agents, whole.agents);
        QVERIFY(report.damagedKinds.isEmpty());
    }
    // The zeroed leaf held chats whose messages lie in another table's pages, so messages without
    // a chat are certain here.
    if (damage == QLatin1String("chat page")) {
        QVERIFY(report.chatsRemade > 0);
        QVERIFY(report.summary().contains(StoreRecovery::remadeChatTitle()));
    }
    QCOMPARE(report.messages, recovered.messages.size());
    QVERIFY2(report.summary().contains(report.keptAs), qPrintable(report.summary()));
    qInfo("%s: %lld of %lld messages recovered, %lld readable", qPrintable(QTest::currentDataTag()),
          qint64(recovered.messages.size()), qint64(whole.messages.size()),
          qint64(readable.size()));
}

void StoreRecoveryTest::lostOrDamagedLogOpensWhatWasWritten_data()
{
    QTest::addColumn<bool>("keepLog");
    QTest::newRow("log lost") << false;
    QTest::newRow("log damaged") << true;
}

// A store whose write-ahead log is lost (or damaged half-way) is whole as of its last
// checkpoint: it opens with no question, with everything written before then.
void StoreRecoveryTest::lostOrDamagedLogOpensWhatWasWritten()
{
    QFETCH(bool, keepLog);
    QTemporaryDir dir;
    fillStore(dir.path());
    // fillStore ends with a checkpoint, so these are the rows the main file holds by itself.
    const Tables checkpointed = tablesOf(storeIn(dir.path()));
    const QString moved = dir.filePath(QStringLiteral("moved"));
    QVERIFY(QDir().mkpath(moved));
    {
        // The files are copied while this connection is open. Closing the last connection would
        // write the log into the main file and delete it, leaving nothing to lose or damage.
        auto db = SqliteDatabase::open(storeIn(dir.path()), nullptr);
        // With automatic checkpoints off, the changes below stay in the log and the main file
        // remains as of the checkpoint.
        QVERIFY(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0"));
        QVERIFY(db->exec("UPDATE message SET content='changed later' WHERE rowid % 3 = 0; "
                         "DELETE FROM chat WHERE rowid % 5 = 0"));
        // The files as a crash, or a copy made behind the app's back, leaves them.
        QVERIFY(QFile::copy(storeIn(dir.path()), storeIn(moved)));
        if (keepLog) {
            // SQLite looks for the log under the store's name plus -wal, so the copy must keep
            // that name to be picked up.
            const QString log = storeIn(moved) + QStringLiteral("-wal");
            QVERIFY(QFile::copy(storeIn(dir.path()) + QStringLiteral("-wal"), log));
            // Log frames carry checksums, and SQLite stops replaying at the first bad one. Changes
            // committed before the middle may still count, later ones are dropped.
            overwrite(log, QFileInfo(log).size() / 2, randomBytes(8192));
        }
    }
    QString error;
    auto store = StoreFile::open(moved, &error);
    QVERIFY2(store, qPrintable(error));
    store.reset();
    const Tables opened = tablesOf(storeIn(moved));
    QCOMPARE(opened.messages.size(), checkpointed.messages.size());
    // With a half-damaged log some texts may rightly be the changed ones, so there just the number
    // of messages is compared. Images must match in both cases, as neither statement above names
    // their table.
    if (!keepLog)
        QCOMPARE(opened.messages, checkpointed.messages);
    QCOMPARE(opened.images, checkpointed.images);
}

// Another program's database is never recovered into, nor changed: starting empty moves it
// aside as it is.
void StoreRecoveryTest::foreignDatabaseIsKeptAsideForAnEmptyStore()
{
    QTemporaryDir dir;
    const QString path = storeIn(dir.path());
    {
        // The block closes the connection, so the file is complete before it is hashed.
        auto db = SqliteDatabase::open(path, nullptr);
        // A sound SQLite file with someone else's table: it has to be reported as Foreign, not as
        // Damaged.
        QVERIFY(db->exec("CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('mine')"));
    }
    const QByteArray before = fileHash(path);
    QString error;
    StoreFile::Failure failure = StoreFile::Failure::None;
    QVERIFY(!StoreFile::open(dir.path(), &error, &failure));
    QCOMPARE(failure, StoreFile::Failure::Foreign);
    QCOMPARE(fileHash(path), before);

    // Returns the new name within the folder, or an empty string with the reason in `error`.
    const QString kept = StoreRecovery::setAside(dir.path(), &error);
    QVERIFY2(!kept.isEmpty(), qPrintable(error));
    QCOMPARE(fileHash(dir.filePath(kept)), before);
    auto store = StoreFile::open(dir.path(), &error, &failure);
    QVERIFY2(store, qPrintable(error));
    // `failure` still held Foreign from the first open, so this also shows that a successful open
    // sets it back.
    QCOMPARE(failure, StoreFile::Failure::None);
}

// Runs with a core application and no display. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(StoreRecoveryTest)
#include "tst_storerecovery.moc"

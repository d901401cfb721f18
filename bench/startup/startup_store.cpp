// Writes a data folder for start-up runs: 1,000 chats of 50 messages each (50,000 in all)
// and a signed-in embedded backend with a positive balance.
//   startup_store DIR
#include "account/LocalBackend.h"
#include "core/SqliteDatabase.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

#include <cstdio>

namespace {
constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 50;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString dir = app.arguments().value(1);
    // mkpath() also succeeds for a folder that already exists, so DIR need not be new.
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        std::fprintf(stderr, "usage: startup_store DIR\n");
        return 2;
    }
    {
        // The opened store is a temporary that is gone once the condition has been evaluated, so
        // it no longer holds the file when the plain connection below opens it.
        QString error;
        if (!StoreFile::open(dir, &error)) { // creates the schema
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    auto db = SqliteDatabase::open(QDir(dir).filePath(QLatin1String(StoreFile::fileName)), nullptr);
    // One transaction spans all 51,000 inserts; without it SQLite would commit each row on its
    // own, which is far slower.
    db->exec("BEGIN");
    auto chat = db->prepare("INSERT INTO chat(id, title, createdAt, updatedAt) VALUES(?,?,?,?)");
    auto msg =
        db->prepare("INSERT INTO message(id, chatId, role, content, createdAt, promptTokens, "
                    "completionTokens, tools, usedWebSearch) VALUES(?,?,?,?,?,0,0,'[]',0)");
    if (!chat || !msg) { // the schema moved on without this writer
        std::fprintf(stderr, "startup_store: the store's tables do not take these rows\n");
        return 1;
    }
    const qint64 t0 = 1700000000000;
    const QString body = QStringLiteral("A message of an ordinary length, with a few words in it "
                                        "and a second sentence to make it a paragraph.");
    for (int c = 0; c < kChats; ++c) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Chats lie a minute apart and messages a millisecond: chat 2 starts at t0 + 120000 and
        // its last message is at t0 + 120049, so the times keep the order of insertion and chats
        // never overlap.
        const qint64 at = t0 + qint64(c) * 60000;
        chat->bind(1, id).bind(2, QStringLiteral("Chat %1").arg(c)).bind(3, at).bind(4, at);
        chat->exec();
        for (int m = 0; m < kMessagesPerChat; ++m) {
            msg->bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces)).bind(2, id);
            msg->bind(3, QString::fromLatin1(m % 2 ? "assistant" : "user"));
            msg->bind(4, body).bind(5, at + m);
            msg->exec();
        }
    }
    db->exec("COMMIT");
    // Moves the write-ahead log into the database file and cuts the log to zero bytes, so a
    // measured start does not begin with this bulk load still in the log. It has to follow the
    // COMMIT, as a checkpoint cannot run inside the write transaction.
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");

    // An empty string means success; any other text is the error to print.
    const QString error = LocalBackend::writeFixture(dir, true, 5000);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

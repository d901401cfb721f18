// Opens a large store and reports how long the steps a user waits for take.
//   bench_store [DIR]   (the store is generated in DIR on first use; default: a temp folder)
// Store: 10,000 chats, 200,000 messages (one chat holds 5,000 of them), 2,000 images of 200 KB.
#include "core/SqliteDatabase.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {
constexpr int kChats = 10000;
constexpr int kMessages = 200000;
constexpr int kBigChatMessages = 5000;
constexpr int kImages = 2000;

long statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void generate(const QString &dir)
{
    {
        QString e;
        StoreFile::open(dir, &e);
    } // creates the schema
    auto db = SqliteDatabase::open(QDir(dir).filePath(QLatin1String(StoreFile::fileName)), nullptr);
    db->exec("BEGIN");
    auto chat = db->prepare("INSERT INTO chat VALUES(?,?,?,?,NULL)");
    auto msg = db->prepare("INSERT INTO message(id, chatId, role, content, createdAt, "
                           "promptTokens, completionTokens, tools, usedWebSearch) "
                           "VALUES(?,?,?,?,?,0,0,'[]',0)");
    auto img = db->prepare("INSERT INTO image VALUES(?,?,?,?)");
    const qint64 t0 = 1700000000000;
    const QByteArray imageBytes(200 * 1024, '\x42');
    const QString body = QString(600, QLatin1Char('m'));
    QStringList chatIds;
    for (int c = 0; c < kChats; ++c) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        chatIds << id;
        chat->bind(1, id).bind(2, QStringLiteral("Chat %1").arg(c)).bind(3, t0 + c).bind(4, t0 + c);
        chat->exec();
    }
    int images = 0;
    for (int m = 0; m < kMessages; ++m) {
        // The first chat is the big one; the rest share what is left evenly.
        const int c = m < kBigChatMessages ? 0 : 1 + (m - kBigChatMessages) % (kChats - 1);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        msg->bind(1, id)
            .bind(2, chatIds[c])
            .bind(3, QString::fromLatin1(m % 2 ? "assistant" : "user"));
        msg->bind(4, body).bind(5, t0 + m);
        msg->exec();
        if (m % 100 == 1 && images < kImages) {
            img->bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces)).bind(2, id);
            img->bind(3, t0 + m).bindBlob(4, imageBytes);
            img->exec();
            ++images;
        }
    }
    db->exec("COMMIT");
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = app.arguments().value(1, temp.path());
    if (!QFile::exists(QDir(dir).filePath(QLatin1String(StoreFile::fileName)))) {
        std::printf("generating store in %s ...\n", qPrintable(dir));
        generate(dir);
    }
    const long rssBefore = statusKb("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    QString error;
    auto storeFile = StoreFile::open(dir, &error);
    if (!storeFile) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double openMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    RecordQuery chats(storeFile->store(), Record::Kind::Chat, {},
                      [](const Record *a, const Record *b) {
                          return static_cast<const AiChat *>(a)->updatedAt() >
                                 static_cast<const AiChat *>(b)->updatedAt();
                      });
    const double listMs = timer.nsecsElapsed() / 1e6;
    const long rssOpen = statusKb("VmRSS:");

    // The big chat has the oldest timestamps, so it is last in the list.
    auto *big = static_cast<AiChat *>(chats.get(chats.count() - 1));
    timer.restart();
    const auto messages = big->sortedMessages();
    const double loadMs = timer.nsecsElapsed() / 1e6;
    const long rssChat = statusKb("VmRSS:");

    std::printf("chats listed          %d\n", chats.count());
    std::printf("open store            %.1f ms\n", openMs);
    std::printf("chat list (sorted)    %.1f ms\n", listMs);
    std::printf("first load, %d msgs  %.1f ms\n", int(messages.size()), loadMs);
    std::printf("resident before open  %ld KB\n", rssBefore);
    std::printf("resident after open   %ld KB\n", rssOpen);
    std::printf("resident after chat   %ld KB\n", rssChat);
    std::printf("peak resident         %ld KB\n", statusKb("VmHWM:"));
    return 0;
}

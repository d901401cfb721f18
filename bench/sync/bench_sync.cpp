// How long a store of CHATS chats with MESSAGES messages each takes to reach a second data
// folder signed in as the same user, through the Firestore emulator, and how many document
// writes and commits that costs. Prints one line per figure.
#include "account/FirebaseBackend.h"
#include "app/CloudMirror.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordMirror.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Builds an unsigned token: header, payload and an empty signature after the last dot, which the
// Auth emulator accepts in place of a real provider's token. The parts are base64url without
// padding, as the JWT format requires. The same sub gives the same user, which is how both folders
// come to share one account.
QString fakeIdToken(const QString &sub)
{
    auto b64 = [](const QJsonObject &o) {
        return QJsonDocument(o)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(b64({{"alg", "none"}, {"typ", "JWT"}}) + '.' +
                               b64({{"sub", sub}, {"email", sub + "@example.com"}}) + '.');
}

// Turns the asynchronous sign-in into a blocking call. The callback writes to locals by reference,
// which holds because the function does not return before the callback has quit the loop.
bool signIn(FirebaseBackend &backend, const QString &sub)
{
    QEventLoop loop;
    bool ok = false;
    backend.signInWithIdp(
        QStringLiteral("google.com"), fakeIdToken(sub), {}, &backend,
        [&](const std::optional<CloudError> &e, const std::optional<CloudUser> &) {
            ok = !e;
            loop.quit();
        });
    loop.exec();
    return ok;
}

// Runs the loop until the mirror ends a round with nothing left, or `timeoutMs` passes.
bool waitUpToDate(RecordMirror *mirror, const std::function<bool()> &done, int timeoutMs)
{
    // The loop is also the context of the connection and the timer, so both go with it and neither
    // can fire after the return.
    QEventLoop loop;
    // A round may end before everything has arrived, so each one only prompts another look at the
    // condition.
    QObject::connect(mirror, &RecordMirror::upToDate, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked again because the loop may have ended by timeout; the result tells whether the goal
    // was reached, not what stopped the wait.
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int chats = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int perChat = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    if (qEnvironmentVariableIsEmpty("FIRESTORE_EMULATOR_HOST") ||
        qEnvironmentVariableIsEmpty("FIREBASE_AUTH_EMULATOR_HOST")) {
        std::fprintf(stderr, "Set FIRESTORE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST.\n");
        return 2;
    }
    FirebaseOptions options;
    options.apiKey = QStringLiteral("fake-api-key");
    options.projectId = QStringLiteral("demo-tavix");
    // The time in the name gives each run a fresh user. Records left in the emulator by an earlier
    // run would otherwise be fetched too and upset the exact counts that `arrived` compares.
    const QString sub =
        QStringLiteral("bench-") + QString::number(QDateTime::currentMSecsSinceEpoch());

    // Declared before the stores, so they are destroyed after them and the folders are removed
    // only once the stores are closed.
    QTemporaryDir firstDir, secondDir;
    QString error;
    auto first = StoreFile::open(firstDir.path(), &error);
    auto second = StoreFile::open(secondDir.path(), &error);
    if (!first || !second) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int c = 0; c < chats; ++c) {
        auto *chat = new AiChat(QStringLiteral("Chat %1").arg(c), start.addSecs(c));
        for (int m = 0; m < perChat; ++m) {
            auto *message = new Message(m % 2 ? Message::Role::Assistant : Message::Role::User,
                                        QStringLiteral("Message %1 of chat %2: %3")
                                            .arg(m)
                                            .arg(c)
                                            .arg(QString(200, QLatin1Char('x'))));
            // Messages get distinct times a millisecond apart, counted from their chat's own
            // second, so their order can be told from the time alone.
            message->setCreatedAt(start.addSecs(c).addMSecs(m));
            chat->appendMessage(message);
        }
        first->store()->insert(chat);
    }
    first->store()->save();
    // One document for the chat and one for each message: 1000 chats of 20 messages make 1000 * 21
    // = 21000.
    const int records = chats * (1 + perChat);

    FirebaseBackend one(options, false), two(options, false);
    if (!signIn(one, sub) || !signIn(two, sub)) {
        std::fprintf(stderr, "Sign-in to the Auth emulator failed.\n");
        return 1;
    }
    // Started after the local save and both sign-ins, so neither counts, but before the mirror is
    // built, so its setup does.
    QElapsedTimer timer;
    timer.start();
    CloudMirror up(&one, first.get());
    up.setPollInterval(200);
    // Gives up after 600000 ms, ten minutes, and so does the wait for the second folder.
    if (!waitUpToDate(
            up.mirror(), [&] { return up.mirror()->pendingCount() == 0; }, 600000)) {
        std::fprintf(stderr, "The first folder did not finish sending.\n");
        return 1;
    }
    const double upMs = timer.nsecsElapsed() / 1e6;
    const qint64 written = up.mirror()->documentsWritten();

    // Built only after the first folder has sent everything, so sending and fetching do not
    // overlap and totalMs - upMs is the fetch alone.
    CloudMirror down(&two, second.get());
    down.setPollInterval(200);
    // Chats and messages are counted separately, since one kind can be complete while the other is
    // still arriving. With the defaults it waits for exactly 1000 and 20000.
    auto arrived = [&] {
        return second->store()->fetch<AiChat>().size() == chats &&
               second->store()->fetch<Message>().size() == chats * perChat;
    };
    if (!waitUpToDate(down.mirror(), arrived, 600000)) {
        std::fprintf(stderr, "The second folder did not receive everything.\n");
        return 1;
    }
    const double totalMs = timer.nsecsElapsed() / 1e6;
    std::printf("records: %d chats x %d messages = %d documents\n", chats, perChat, records);
    std::printf("sent by the first folder: %.0f ms, %lld document writes in %lld commits\n", upMs,
                written, up.mirror()->commits());
    std::printf("received by the second folder: %.0f ms after the first began (%.0f ms to fetch)\n",
                totalMs, totalMs - upMs);
    std::printf("writes by the second folder (echoes it held back): %lld\n",
                down.mirror()->documentsWritten());
    return 0;
}

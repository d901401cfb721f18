// Kills a signed-in Tavix session with SIGKILL at random moments while it talks to a model,
// saves, books and mirrors to the emulators, and starts it again each time. The session is
// the app's own parts without the window: the store, the chat client streaming from a loopback
// server at a model's pace, the answer controller, the balance meter and the cloud mirror,
// signed in to the Auth emulator. After every kill the store must pass SQLite's check and hold
// every message it held before (whole answers word for word). At the end the session runs once
// more until everything is booked and mirrored; then every answer must be booked exactly once
// in the Firestore emulator (one record each, the balance down by their sum), and a second
// data folder signed in as the same user must receive every chat and message.
//   FIRESTORE_EMULATOR_HOST=... FIREBASE_AUTH_EMULATOR_HOST=... mirror_kills [ROUNDS] [SEED]
// (tests/account/emulators.sh start DIR writes the two variables to DIR/env.) The child:
//   mirror_kills --child DIR SERVER_URL talk|settle
#include "EmulatorAdmin.h"
#include "account/BalanceMeter.h"
#include "account/FirebaseBackend.h"
#include "app/CloudMirror.h"
#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"
#include "core/SqliteDatabase.h"
#include "records/AiChat.h"
#include "records/DefaultAgent.h"
#include "records/Message.h"
#include "records/RecordMirror.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
const QString kUser = QStringLiteral("fault-runner");
constexpr double kStartBalance = 100000;

QString signIn(FirebaseBackend &backend)
{
    QEventLoop loop;
    QString uid;
    backend.signInWithIdp(
        QStringLiteral("google.com"), EmulatorAdmin::fakeIdToken(kUser, QStringLiteral("Faults")),
        {}, &backend,
        [&](const std::optional<CloudError> &error, const std::optional<CloudUser> &user) {
            if (!error && user)
                uid = user->uid;
            loop.quit();
        });
    loop.exec();
    return uid;
}

// Runs the loop until `done` holds at the end of a mirror round, or `ms` passes.
bool settleWithin(RecordMirror *mirror, const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    int quietRounds = 0;
    QObject::connect(mirror, &RecordMirror::upToDate, &loop, [&] {
        // What arrived is written back in the round that fetched it: two quiet rounds.
        quietRounds = done() && mirror->pendingCount() == 0 ? quietRounds + 1 : 0;
        if (quietRounds >= 2)
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return quietRounds >= 2;
}

// The session: talks until it is killed ("talk"), or finishes what earlier runs left, mirrors
// everything and exits ("settle").
int child(const QString &dir, const QUrl &server, const QString &mode)
{
    QString error;
    auto file = StoreFile::open(dir, &error);
    if (!file) {
        std::fprintf(stderr, "child: %s\n", qPrintable(error));
        return 1;
    }
    ensureDefaultAgent(file->store());
    FirebaseBackend backend(EmulatorAdmin::options(), false);
    if (signIn(backend).isEmpty()) {
        std::fprintf(stderr, "child: the sign-in failed\n");
        return 1;
    }
    BalanceMeter meter(&backend, QString());
    ChatCompletionsConfig config;
    config.apiKey = QStringLiteral("sk-or-fault-run");
    config.baseUrl = server;
    ChatCompletionsClient client(config);
    AnswerController answers(file->store(), &client, &meter);
    answers.recoverInterruptedAnswers();
    CloudMirror mirror(&backend, file.get());
    mirror.setPollInterval(200);
    if (!mirror.mirror()) {
        std::fprintf(stderr, "child: no mirror\n");
        return 1;
    }

    if (mode == QLatin1String("settle")) {
        const bool settled = settleWithin(
            mirror.mirror(),
            [&] { return answers.unconfirmedBookings() == 0 && !answers.isAnswering(); }, 120000);
        return settled ? 0 : 3;
    }
    // Three turns a chat, one after the other, until killed.
    AiChat *chat = nullptr;
    for (int turn = 0;; ++turn) {
        if (turn % 3 == 0 || !chat) {
            chat = new AiChat(QString(), QDateTime::currentDateTimeUtc());
            file->store()->insert(chat);
        }
        QEventLoop loop;
        QObject::connect(&answers, &AnswerController::answerBooked, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        answers.send(
            chat,
            QStringLiteral("Question %1 at %2").arg(turn).arg(QTime::currentTime().toString()), {},
            false);
        loop.exec();
        while (answers.isAnswering())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

using Rows = QMap<QString, std::pair<QString, qint64>>; // id: content, ending

// The store after a kill: whole by SQLite's check, and its messages.
std::optional<Rows> readStore(const QString &dir, QString *why)
{
    auto db = SqliteDatabase::open(QDir(dir).filePath(QLatin1String(StoreFile::fileName)), why);
    if (!db)
        return std::nullopt;
    auto check = db->prepare("PRAGMA quick_check");
    if (!check || !check->step() || check->text(0) != QLatin1String("ok")) {
        *why = QStringLiteral("the store fails its check: ") +
               (check ? check->text(0) : db->lastError());
        return std::nullopt;
    }
    Rows rows;
    auto q = db->prepare("SELECT id, content, ending FROM message");
    while (q && q->step())
        rows.insert(q->text(0), {q->text(1), q->int64(2)});
    return rows;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args.value(2), QUrl(args.value(3)), args.value(4));
    if (EmulatorAdmin::firestore().isEmpty() || EmulatorAdmin::auth().isEmpty())
        return fail(QStringLiteral("Set FIRESTORE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST."));
    const int rounds = args.size() > 1 ? args.value(1).toInt() : 100;
    QRandomGenerator random(args.size() > 2 ? args.value(2).toUInt() : 1);

    // The model's server, at a model's pace.
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral(FAULT_SERVER)});
    struct Stop {
        QProcess &process;
        ~Stop()
        {
            process.kill();
            process.waitForFinished();
        }
    } stopServer{server};
    if (!server.waitForReadyRead(10000))
        return fail(QStringLiteral("the loopback server did not start"));
    const QUrl serverUrl(QStringLiteral("http://127.0.0.1:") +
                         QString::fromLatin1(server.readLine().trimmed().mid(5)));

    // A clean slate, and a balance to book against.
    EmulatorAdmin admin;
    admin.clearFirestore();
    admin.clearAccounts();
    FirebaseBackend checker(EmulatorAdmin::options(), false);
    const QString uid = signIn(checker);
    if (uid.isEmpty() || !admin.setDocument(QStringLiteral("tokenUsage/") + uid,
                                            {{QStringLiteral("currentBalance"), kStartBalance}}))
        return fail(QStringLiteral("cannot sign in to the emulators or set the balance"));

    QTemporaryDir work;
    const QString dir = work.filePath(QStringLiteral("first"));
    auto run = [&](QProcess &process, const QString &folder, const QString &mode) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), folder, serverUrl.toString(), mode});
        return process.waitForStarted();
    };
    Rows seen;
    QElapsedTimer timer;
    timer.start();
    for (int round = 1; round <= rounds; ++round) {
        QProcess session;
        if (!run(session, dir, QStringLiteral("talk")))
            return fail(QStringLiteral("the session did not start"));
        // Signing in and the first mirror round take a second or two; an answer streams for
        // three; booking and mirroring follow.
        const int atMs = 200 + int(random.bounded(9000));
        if (session.waitForFinished(atMs))
            return fail(QStringLiteral("round %1: the session ended by itself").arg(round));
        ::kill(pid_t(session.processId()), SIGKILL);
        session.waitForFinished();
        QString why;
        const std::optional<Rows> rows = readStore(dir, &why);
        if (!rows)
            return fail(
                QStringLiteral("round %1 (killed at %2 ms): %3").arg(round).arg(atMs).arg(why));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            if (!rows->contains(it.key()))
                return fail(
                    QStringLiteral("round %1: message %2 was lost").arg(round).arg(it.key()));
            // An answer still arriving may grow; a whole one stays as it was.
            if (it->second != 1 && rows->value(it.key()).first != it->first)
                return fail(
                    QStringLiteral("round %1: message %2 changed").arg(round).arg(it.key()));
        }
        seen = *rows;
    }
    const double killedMs = timer.nsecsElapsed() / 1e6;

    // Once more, to book and mirror what the kills left.
    QProcess settle;
    run(settle, dir, QStringLiteral("settle"));
    if (!settle.waitForFinished(180000) || settle.exitCode() != 0)
        return fail(QStringLiteral("the last session did not book and mirror everything"));

    // Every answer booked exactly once.
    auto db = SqliteDatabase::open(QDir(dir).filePath(QLatin1String(StoreFile::fileName)), nullptr);
    auto q = db->prepare("SELECT id, chatId, ending, content FROM message WHERE role='assistant'");
    int answers = 0, interrupted = 0, failed = 0;
    double spent = 0;
    while (q->step()) {
        ++answers;
        interrupted += q->int64(2) == 3;
        const auto record =
            admin.document(QStringLiteral("tokenUsage/%1/chats/%2/messages/%3")
                               .arg(uid, q->text(1).toUpper(), q->text(0).toUpper()));
        if (!record) {
            if (q->int64(2) == 4) { // failed before any text: nothing to book
                ++failed;
                continue;
            }
            return fail(QStringLiteral("answer %1 was not booked").arg(q->text(0)));
        }
        spent += record->value(QStringLiteral("tavixSpentCents")).toDouble();
    }
    const double balance = admin.document(QStringLiteral("tokenUsage/") + uid)
                               ->value(QStringLiteral("currentBalance"))
                               .toDouble();
    if (qAbs(kStartBalance - spent - balance) > 1e-6)
        return fail(QStringLiteral("the balance is %1, not %2 less the %3 booked")
                        .arg(balance)
                        .arg(kStartBalance)
                        .arg(spent));

    // A second data folder signed in as the same user receives every chat and message.
    const QString second = work.filePath(QStringLiteral("second"));
    QProcess pull;
    run(pull, second, QStringLiteral("settle"));
    if (!pull.waitForFinished(180000) || pull.exitCode() != 0)
        return fail(QStringLiteral("the second folder did not settle"));
    QString why;
    const auto first = readStore(dir, &why);
    const auto copy = readStore(second, &why);
    if (!first || !copy)
        return fail(why);
    for (auto it = first->cbegin(); it != first->cend(); ++it) {
        if (copy->value(it.key()).first != it->first)
            return fail(QStringLiteral("message %1 did not reach the second folder as it is")
                            .arg(it.key()));
    }

    std::printf("%d kills at random moments in %.0f s: the store passed its check and kept every "
                "saved message each time\n",
                rounds, killedMs / 1000);
    std::printf("answers: %d (%d cut off by a kill, %d failed before any text), booked once each: "
                "%.4f cents, balance %.4f of %.0f\n",
                answers, interrupted, failed, spent, balance, kStartBalance);
    std::printf("messages: %lld, all of them in a second folder signed in as the same user\n",
                qint64(first->size()));
    return 0;
}

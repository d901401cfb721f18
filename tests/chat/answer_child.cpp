// One answer through the real controllers, in a process of its own so that it can be quit or
// killed while the answer arrives:
//   answer_child DATA_DIR SERVER_URL ACTION
// Opens the data folder as the app does (store, local backend, metering), finishes what an
// earlier run left, then sends "Tell me" in a chat titled "Endings" with web search on.
// Prints "text" once the answer's first text has landed, "journaled" once that text is in the
// journal, and "booked" (then exits) once metering has confirmed the answer. ACTION:
//   wait      nothing more (the stream ends it, or the parent's signal does)
//   stop      the user stops the answer once its first text landed
//   stop-now  the user stops it right after sending
//   delete    the user deletes its chat once its first text landed
//   untitled  as wait, in a new chat without a title, so a title is asked for too
// SIGTERM and SIGINT quit as the app does: the answer is stopped, saved and booked first.
#include "account/BalanceMeter.h"
#include "account/LocalBackend.h"
#include "app/UnixSignals.h"
#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "records/AiChat.h"
#include "records/AnswerJournal.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: answer_child DATA_DIR SERVER_URL ACTION\n");
        return 2;
    }
    const QString folder = args[1];
    const QString action = args[3];
    QString error;
    auto container = StoreFile::open(folder, &error);
    if (!container) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    RecordStore *context = container->store();
    LocalBackend backend(folder);
    BalanceMeter meter(&backend);
    ChatCompletionsConfig config;
    config.apiKey = QStringLiteral("sk-test");
    config.baseUrl = QUrl(args[2]);
    config.idleTimeoutMs = 20000;
    ChatCompletionsClient service(config);
    AnswerController answers(context, &service, &meter);
    ChatListController chats(context, &answers);
    ComposerController composer(&chats, &answers, nullptr);
    answers.setPieceDelay(20);
    answers.setResetDelay(20);
    answers.recoverInterruptedAnswers();

    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::received, &app, [&] {
        answers.stopAllAnswers(QStringLiteral("Tavix quit while this answer was arriving"), 5000);
        app.quit();
    });

    const bool untitled = action == QLatin1String("untitled");
    auto *chat = new AiChat(untitled ? QString() : QStringLiteral("Endings"),
                            QDateTime::currentDateTimeUtc());
    context->insert(chat);
    chats.setSelectedChat(chat);
    composer.send(QStringLiteral("Tell me"), nullptr, true);
    Message *answer = chat->sortedMessages().last();
    const QUuid answerId = answer->id();
    if (action == QLatin1String("stop-now"))
        answers.stop();

    bool sawText = false;
    QObject::connect(answer, &Message::contentChanged, &app, [&] {
        if (sawText || answer->content().isEmpty())
            return;
        sawText = true;
        say("text");
        if (action == QLatin1String("stop"))
            answers.stop();
        else if (action == QLatin1String("delete"))
            chats.deleteChats({0});
    });
    // Tells when the text that landed is in the journal (the parent kills after that).
    QTimer journalWatch;
    QObject::connect(&journalWatch, &QTimer::timeout, &app, [&] {
        if (!sawText)
            return;
        for (const AnswerJournal::Entry &entry : context->journal()->entries()) {
            if (entry.messageId == answerId && !entry.text.isEmpty()) {
                say("journaled");
                journalWatch.stop();
            }
        }
    });
    journalWatch.start(50);
    QObject::connect(&answers, &AnswerController::answerBooked, &app, [&](Message *booked) {
        if (booked->id() != answerId)
            return;
        // Metering may have confirmed it already (the local backend is quick).
        if (answers.unconfirmedBookings() == 0) {
            say("booked");
            app.quit();
        }
    });
    QObject::connect(&answers, &AnswerController::bookingsConfirmed, &app, [&] {
        say("booked");
        app.quit();
    });
    return app.exec();
}

// Writes to a store until it is killed. Prints "saved" once its first batch is on disk,
// then keeps changing records with a very short automatic-save delay.
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/StoreFile.h"
#include "records/RecordStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    auto container = StoreFile::open(app.arguments().value(1), &error);
    if (!container) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    RecordStore *context = container->store();
    context->setAutosaveDelay(1);
    const QString round = app.arguments().value(2);
    auto *chat = new AiChat(QStringLiteral("saved-") + round, QDateTime::currentDateTimeUtc());
    context->insert(chat);
    context->insert(new Message(Message::Role::User, QStringLiteral("kept"), chat));
    if (!context->save(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("saved\n");
    std::fflush(stdout);

    // Keep the writer busy: large messages so a kill lands inside a write.
    int n = 0;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        auto *c = new AiChat(QStringLiteral("churn-%1-%2").arg(round).arg(n++),
                             QDateTime::currentDateTimeUtc());
        context->insert(c);
        context->insert(new Message(Message::Role::Assistant, QString(20000, QLatin1Char('x')), c));
    });
    churn.start(0);
    return app.exec();
}

// Writes to a store until it is killed. Prints "saved" once its first batch is on disk,
// then keeps changing records with a very short automatic-save delay.
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    auto storeFile = StoreFile::open(app.arguments().value(1), &error);
    if (!storeFile) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    RecordStore *store = storeFile->store();
    store->setAutosaveDelay(1);
    const QString round = app.arguments().value(2);
    auto *chat = new AiChat(QStringLiteral("saved-") + round, QDateTime::currentDateTimeUtc());
    store->insert(chat);
    store->insert(new Message(Message::Role::User, QStringLiteral("kept"), chat));
    if (!store->save(&error)) {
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
        store->insert(c);
        store->insert(new Message(Message::Role::Assistant, QString(20000, QLatin1Char('x')), c));
    });
    churn.start(0);
    return app.exec();
}

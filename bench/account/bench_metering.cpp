// How fast the local backend books finished answers, and how long the main thread is held
// by one booking step at most. Prints one line per figure.
#include "account/BalanceMeter.h"
#include "account/LocalBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    // "burst": all bookings at once; otherwise one after the other, as answers end.
    const bool burst = argc > 2 && QByteArray(argv[2]) == "burst";
    QTemporaryDir dir;
    LocalBackend backend(dir.path());
    BalanceMeter model(&backend);

    // The longest gap between two turns of the event loop while bookings run.
    QElapsedTimer gap;
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapNs = qMax(longestGapNs, gap.nsecsElapsed());
        gap.restart();
    });

    int finished = 0;
    QElapsedTimer total;
    auto bookOne = [&](int i) {
        UsageBooking b;
        b.messageId = QUuid::createUuid();
        b.chatId = QUuid::createUuid();
        b.modelApiName = QStringLiteral("openai/gpt-4o");
        b.promptTokens = 1000 + i;
        b.completionTokens = 500;
        model.bookUsage(b, {});
    };
    QObject::connect(&model, &BalanceMeter::bookingFinished, [&] {
        if (!burst && finished + 1 < count)
            bookOne(finished + 1);
        if (++finished == count) {
            const double ms = total.nsecsElapsed() / 1e6;
            std::printf("%s bookings: %d in %.1f ms (%.0f per second)\n",
                        burst ? "burst" : "one-by-one", count, ms, count / (ms / 1000.0));
            std::printf("longest main-loop gap: %.2f ms\n", longestGapNs / 1e6);
            app.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        total.start();
        gap.start();
        ticker.start();
        for (int i = 0; i < (burst ? count : 1); ++i)
            bookOne(i);
    });
    return app.exec();
}

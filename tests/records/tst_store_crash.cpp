#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

class StoreCrashTest : public QObject {
    Q_OBJECT
private slots:
    void killedWriterLosesNothingSaved();
};

// A writer killed at any moment between or inside its writes leaves a store that opens and
// holds everything that was saved before the kill.
void StoreCrashTest::killedWriterLosesNothingSaved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.start(QStringLiteral(CRASH_CHILD), {dir.path(), QString::number(round)});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForReadyRead(10000), qPrintable(child.readAllStandardError()));
        QCOMPARE(child.readLine().trimmed(), QByteArray("saved"));
        QThread::msleep(20 + 37 * round); // let it churn for a varying while
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QString error;
        auto storeFile = StoreFile::open(dir.path(), &error);
        QVERIFY2(storeFile, qPrintable(error));
        const auto chats = storeFile->store()->fetch<AiChat>();
        for (int r = 0; r <= round; ++r) {
            const QString title = QStringLiteral("saved-%1").arg(r);
            auto it = std::find_if(chats.begin(), chats.end(),
                                   [&](const AiChat *c) { return c->title() == title; });
            QVERIFY2(it != chats.end(), qPrintable(title));
            QCOMPARE((*it)->messages().size(), 1);
            QCOMPARE((*it)->messages().first()->content(), QStringLiteral("kept"));
        }
        // Whatever churn reached the disk is whole: every message has its full text.
        for (AiChat *c : chats) {
            if (c->title().startsWith(QLatin1String("churn"))) {
                QCOMPARE(c->messages().size(), 1);
                QCOMPARE(c->messages().first()->content().size(), 20000);
            }
        }
    }
}

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "tst_store_crash.moc"

/*
 * Feeds ShowPace made-up wall and CPU times and checks the interval it answers with, so the
 * results do not depend on the machine's speed. Times go in as nanoseconds and intervals come out
 * as milliseconds. Only the last case reads the real clocks.
 */
#include "chat/ShowPace.h"

#include <QTest>

// The pace a streaming answer's text grows at, from what each update cost the GUI thread.
class TestShowPace : public QObject {
    Q_OBJECT

private slots:
    void paceFollowsTheCostOfAnUpdate_data()
    {
        QTest::addColumn<double>("costMs"); // CPU time per update, steady
        QTest::addColumn<int>("settlesAt");
        QTest::newRow("cheap updates keep the fastest pace") << 0.5 << ShowPace::fastestMs;
        QTest::newRow("at the budget") << 1.98 << ShowPace::fastestMs;
        // 3 ms in every 100 ms is 3 % of the time, the same share as 1.98 ms in 66 ms. At that
        // share 40 ms would need about 1333 ms, so the next row meets the upper limit.
        QTest::newRow("over it: stretched to keep the budget") << 3.0 << 100;
        QTest::newRow("very costly: never slower than the slowest") << 40.0 << ShowPace::slowestMs;
    }
    void paceFollowsTheCostOfAnUpdate()
    {
        QFETCH(double, costMs);
        QFETCH(int, settlesAt);
        ShowPace pace;
        qint64 wall = 0;
        qint64 cpu = 0;
        // The wall clock advances by the interval just chosen, so each answer shapes the next
        // measurement. Thirty rounds give it time to settle.
        for (int i = 0; i < 30; ++i) {
            pace.shown(wall, cpu);
            wall += qint64(pace.intervalMs()) * 1000000;
            cpu += qint64(costMs * 1e6);
        }
        QCOMPARE(pace.intervalMs(), settlesAt);
    }

    void oneCostlyUpdateDoesNotSlowTheRest()
    {
        ShowPace pace;
        const qint64 ms = 1000000;
        pace.shown(0, 0);
        pace.shown(66 * ms, 50 * ms); // a block that just became a large table
        QVERIFY(pace.intervalMs() < ShowPace::slowestMs);
        qint64 wall = 66 * ms + pace.intervalMs() * ms;
        qint64 cpu = 50 * ms;
        for (int i = 0; i < 10; ++i) {
            cpu += ms / 2;
            pace.shown(wall, cpu);
            wall += pace.intervalMs() * ms;
        }
        QCOMPARE(pace.intervalMs(), ShowPace::fastestMs);
    }

    void nextShowIsOneIntervalAfterTheLast()
    {
        ShowPace pace;
        QCOMPARE(pace.nextMs(), qint64(0)); // the first text shows at once
        pace.shown(5000 * qint64(1000000), 0);
        QCOMPARE(pace.nextMs(), qint64(5000 + ShowPace::fastestMs));
    }

    void aClockThatDoesNotMoveChangesNothing()
    {
        ShowPace pace;
        pace.shown(1000, 1000);
        // No wall time has passed, so the jump of about 0.9 s in CPU time cannot be turned into a
        // share and must be ignored.
        pace.shown(1000, 900000000);
        QCOMPARE(pace.intervalMs(), ShowPace::fastestMs);
    }

    void theClocksRun()
    {
        const qint64 cpu = ShowPace::threadCpuNs();
        const qint64 wall = ShowPace::wallNs();
        // Volatile keeps the loop from being optimised away, so CPU time is really spent.
        volatile double x = 0;
        for (int i = 0; i < 2000000; ++i)
            x = x + i * 0.5;
        QVERIFY(ShowPace::threadCpuNs() > cpu);
        QVERIFY(ShowPace::wallNs() > wall);
    }
};

QTEST_GUILESS_MAIN(TestShowPace)
#include "tst_showpace.moc"

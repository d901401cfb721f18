/*
 * Checks when a toast hides by moving a ManualClock by hand, so seconds pass at once and to the
 * exact millisecond. A new clock is made before each test and dropped after it, so no hide job is
 * carried over. The clock has to exist before a toast is shown, since the hide job then waits on
 * it and not on the event loop.
 */
#include "core/Clock.h"
#include "ui/controls/ToastController.h"

#include <QSignalSpy>
#include <QTest>

// The toast's timing: when it hides, and which appearance a hide job may end.
class TestToastController : public QObject {
    Q_OBJECT
private slots:
    void init() { m_clock = std::make_unique<ManualClock>(); }
    void cleanup() { m_clock.reset(); }

    // Tests both sides of the limit: still shown at 2999 ms, hidden at 3000 ms.
    void hidesAfterItsDuration()
    {
        ToastController toast;
        toast.setDuration(3.0);
        toast.present(QStringLiteral("Assistant saved successfully"), ToastController::Success);
        QVERIFY(toast.show());
        QCOMPARE(toast.message(), QStringLiteral("Assistant saved successfully"));
        m_clock->advance(2999);
        QVERIFY(toast.show());
        m_clock->advance(1);
        QVERIFY(!toast.show());
    }

    // Shown at 0 s and presented again at 2 s, the toast adds no second job and still hides at 3
    // s.
    void showingAgainWhileShownDoesNotExtend()
    {
        ToastController toast;
        toast.setDuration(3.0);
        toast.setShow(true);
        m_clock->advance(2000);
        toast.present(QStringLiteral("again"), ToastController::Info);
        QCOMPARE(m_clock->pending(), 1);
        m_clock->advance(1000);
        QVERIFY(!toast.show());
    }

    // The earlier appearance's job must not cut the newer toast short.
    void reshownToastStaysItsFullDuration()
    {
        ToastController toast;
        toast.setDuration(3.0);
        toast.setShow(true);
        m_clock->advance(2000);
        toast.setShow(false);
        toast.setShow(true);    // at 2 s: should stay until 5 s
        m_clock->advance(1500); // the first job (3 s) has run
        QVERIFY(toast.show());
        m_clock->advance(1500);
        QVERIFY(!toast.show());
    }

    void oddDurationsAreBounded_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("hiddenAfterMs");
        QTest::newRow("negative") << -5.0 << 0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("fraction") << 0.25 << 250;
    }
    void oddDurationsAreBounded()
    {
        QFETCH(double, seconds);
        QFETCH(int, hiddenAfterMs);
        ToastController toast;
        toast.setDuration(seconds);
        // NaN fails this comparison too, so it covers both odd inputs.
        QVERIFY(toast.duration() >= 0.0);
        toast.setShow(true);
        // For the zero rows this moves the clock by 0 ms, which still has to run a job that is due
        // at once.
        m_clock->advance(hiddenAfterMs);
        QVERIFY(!toast.show());
    }

    void hidesOnTheEventLoopByDefault()
    {
        m_clock.reset(); // back to the event loop's timers
        ToastController toast;
        toast.setDuration(0.01);
        QSignalSpy hidden(&toast, &ToastController::showChanged);
        toast.setShow(true);
        QTRY_VERIFY(!toast.show());
        // One signal for showing and one for hiding.
        QCOMPARE(hidden.size(), 2);
    }

private:
    std::unique_ptr<ManualClock> m_clock;
};

QTEST_GUILESS_MAIN(TestToastController)
#include "tst_toastcontroller.moc"

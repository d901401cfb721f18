/*
 * Captures standard output and compares the bytes that Logger writes with whole expected lines. A
 * line is "MR: [label] - LEVEL: ", then the items joined by single spaces, then a newline. The
 * remaining tests check the level names, their way back from text, and the numeric order of the
 * levels.
 */
#include "core/Logger.h"

#include <QTest>

#include "StdoutCapture.h"

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    void writesLabelledLines_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("sign-out error")
            << "AccountController" << int(Logger::Level::ERROR)
            << QStringList{"Auth SignOut", "Network error"}
            << QByteArray("MR: [AccountController] - ERROR: Auth SignOut Network error\n");
        QTest::newRow("one item") << "AppDelegate" << int(Logger::Level::ERROR)
                                  << QStringList{"Couldn't Firebase load config file"}
                                  << QByteArray("MR: [AppDelegate] - ERROR: Couldn't Firebase "
                                                "load config file\n");
        // The space after the colon belongs to the prefix, so it stays even with nothing to join.
        QTest::newRow("no items keeps the space")
            << "X" << int(Logger::Level::INFO) << QStringList{} << QByteArray("MR: [X] - INFO: \n");
        // An empty item is not skipped: it keeps its separators on both sides, which leaves two
        // spaces between a and b.
        QTest::newRow("warning, empty item")
            << "L" << int(Logger::Level::WARNING) << QStringList{"a", "", "b"}
            << QByteArray("MR: [L] - WARNING: a  b\n");
        QTest::newRow("utf-8") << "Ünï" << int(Logger::Level::INFO) << QStringList{"→ ok"}
                               << QByteArray("MR: [Ünï] - INFO: → ok\n");
    }
    void writesLabelledLines()
    {
        QFETCH(QString, label);
        QFETCH(int, level);
        QFETCH(QStringList, items);
        QFETCH(QByteArray, line);
        // The capture must exist before the logger writes, or the line would miss it.
        StdoutCapture capture;
        Logger(label).log(Logger::Level(level), items);
        QCOMPARE(capture.take(), line);
    }

    void everyCallWritesAtOnce()
    {
        StdoutCapture capture;
        Logger logger(QStringLiteral("A"));
        logger.log(Logger::Level::INFO, {QStringLiteral("one")});
        logger.log(Logger::Level::ERROR, {QStringLiteral("two")});
        // Taken while logger is still alive, so the lines cannot be left for its destructor to
        // write.
        QCOMPARE(capture.take(), QByteArray("MR: [A] - INFO: one\nMR: [A] - ERROR: two\n"));
    }

    void levelsConvertToAndFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level"); // -1: no level
        QTest::newRow("INFO") << "INFO" << int(Logger::Level::INFO);
        QTest::newRow("ERROR") << "ERROR" << int(Logger::Level::ERROR);
        QTest::newRow("WARNING") << "WARNING" << int(Logger::Level::WARNING);
        // Names are matched exactly: an unknown name, another case or empty text gives no level
        // instead of a default.
        QTest::newRow("DEBUG") << "DEBUG" << -1;
        QTest::newRow("lower case") << "error" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void levelsConvertToAndFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        const auto parsed = Logger::levelFromText(text);
        if (level < 0) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(int(*parsed), level);
        QCOMPARE(Logger::levelText(*parsed), text);
    }

    void levelsKeepTheirOrder()
    {
        // The numbers do not follow severity: WARNING is the highest, above ERROR. Code that
        // compares or stores them as int depends on this.
        QVERIFY(int(Logger::Level::INFO) < int(Logger::Level::ERROR));
        QVERIFY(int(Logger::Level::ERROR) < int(Logger::Level::WARNING));
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"

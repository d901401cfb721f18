// The prompt editor's height measurement.
#include "ui/chat/PromptMetrics.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>

// Checks text heights against one another and against the font's own metrics. The data functions
// supply rows that the test of the same name fetches by column. Expected heights are mostly built
// from the measured height of a single "a", so rounding to whole pixels in the layout cancels out.
// The shared font is the one for size 14, so calls that take a size must be given 14 to be
// comparable with it.
class PromptMetricsTest : public QObject {
    Q_OBJECT
    const QFont font = PromptMetrics::fontFor(14);
    // Leading is left out here, while the maximum height counts it.
    qreal line() const
    {
        const QFontMetricsF m(font);
        return m.ascent() + m.descent();
    }

private slots:
    void heightOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("lines");     // full lines, each with the spacing
        // "a\n" has one full and one bare line, so it comes to 2 * fragment - lineSpacing.
        QTest::addColumn<qreal>("bareLines"); // trailing empty lines without the spacing
        QTest::newRow("empty") << "" << 0.0 << 0.0;
        QTest::newRow("one character") << "a" << 1.0 << 0.0;
        QTest::newRow("two lines") << "a\nb" << 2.0 << 0.0;
        QTest::newRow("trailing break") << "a\n" << 1.0 << 1.0;
        QTest::newRow("only a break") << "\n" << 1.0 << 1.0;
        QTest::newRow("blank line inside") << "a\n\nb" << 3.0 << 0.0;
    }
    void heightOfText()
    {
        QFETCH(QString, text);
        QFETCH(qreal, lines);
        QFETCH(qreal, bareLines);
        // One line fragment: the font's line (as laid out, whole pixels) plus the spacing.
        const qreal fragment = PromptMetrics::measure(QStringLiteral("a"), font, 400);
        // Layout rounds to whole pixels and the metrics do not, hence a tolerance below one pixel.
        QVERIFY(qAbs(fragment - PromptMetrics::lineSpacing - line()) < 1);
        const qreal expected =
            lines * fragment + bareLines * (fragment - PromptMetrics::lineSpacing);
        QCOMPARE(PromptMetrics::measure(text, font, 400), expected);
    }

    void wrappedTextCountsEveryLine()
    {
        // 300 characters: one line at width 4000, which the first comparison proves, and many at
        // 120.
        const QString longText = QString(QStringLiteral("word ")).repeated(60);
        const qreal narrow = PromptMetrics::measure(longText, font, 120);
        const qreal wide = PromptMetrics::measure(longText, font, 4000);
        QCOMPARE(wide, PromptMetrics::measure(QStringLiteral("a"), font, 400));
        QVERIFY(narrow > 5 * wide);
        // Whole lines only.
        const qreal count = narrow / wide;
        // A last wrapped line without its spacing would make this ratio fractional.
        QCOMPARE(count, qRound(count) * 1.0);
    }

    // Up to the limit the height is exact; a taller text reaches the limit from its first
    // lines, however long it is.
    void heightUpToALimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("width");
        // Fifteen of these end in a break, so an empty sixteenth line is measured too, still below
        // the twenty-line limit.
        const QString wideLine = QString(300, QLatin1Char('m')) + QLatin1Char('\n');
        QTest::newRow("three lines") << "a\nb\nc" << 400.0;
        QTest::newRow("long lines, under the limit") << wideLine.repeated(15) << 100000.0;
        QTest::newRow("many lines") << QStringLiteral("a line\n").repeated(5000) << 400.0;
        QTest::newRow("many lines, last one empty") << QStringLiteral("\n").repeated(5000) << 400.0;
        QTest::newRow("one long paragraph") << QStringLiteral("word ").repeated(20000) << 400.0;
        QTest::newRow("wrapped, under the limit")
            << QStringLiteral("word ").repeated(1000) << 4000.0;
    }
    void heightUpToALimit()
    {
        QFETCH(QString, text);
        QFETCH(qreal, width);
        const qreal limit = PromptMetrics::maxHeightFor(14);
        const qreal exact = PromptMetrics::measure(text, font, width);
        const qreal capped = PromptMetrics::measure(text, font, width, limit);
        // The exact height picks the branch, not the row's name. A capped result may pass the
        // limit, but never the full height.
        if (exact < limit)
            QCOMPARE(capped, exact);
        else
            QVERIFY2(capped >= limit && capped <= exact,
                     qPrintable(
                         QStringLiteral("%1 for %2 (limit %3)").arg(capped).arg(exact).arg(limit)));
    }

    void pastesUpToTheLimitAreTaken()
    {
        QCOMPARE(PromptMetrics::pasteRefusal(PromptMetrics::maxPasteCharacters), QString());
        // 5 * 1024 * 1024 characters read as 5.0 MB, so the message counts one character as one
        // byte.
        QCOMPARE(
            PromptMetrics::pasteRefusal(5 * 1024 * 1024),
            QStringLiteral(
                "This text is too long to paste into a prompt: 5.0 MB of text, at most 2 MB."));
    }

    void emptyEditorIsOneLineHighWithoutTheSpacing()
    {
        const qreal fragment = PromptMetrics::measure(QStringLiteral("a"), font, 400);
        // Empty text measures 0, so an empty editor needs this separate height.
        QCOMPARE(PromptMetrics::lineHeightFor(14), fragment - PromptMetrics::lineSpacing);
        QVERIFY(PromptMetrics::lineHeightFor(20) > PromptMetrics::lineHeightFor(14));
    }

    void maxHeightIsTwentyLinesOfTheFont()
    {
        const QFontMetricsF m(font);
        // Built from unrounded metrics with leading and without lineSpacing, so it is not twenty
        // times a measured line.
        QCOMPARE(PromptMetrics::maxHeightFor(14), 20 * (m.ascent() + m.descent() + m.leading()));
        QVERIFY(PromptMetrics::maxHeightFor(20) > PromptMetrics::maxHeightFor(14));
    }
};

// Creates the application before the test object, whose font member needs it.
QTEST_MAIN(PromptMetricsTest)
#include "tst_promptmetrics.moc"

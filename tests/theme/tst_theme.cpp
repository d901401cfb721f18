// The Theme: every text colour readable on its backgrounds in both looks, font sizes that
// follow the system font, and a look that follows the desktop while the app runs.
#include "ui/theme/Theme.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

// Checks the colour arithmetic, colour table and font sizes of Theme, and how a live Theme reacts
// when the application's palette or font changes. Colour checks go through static functions that
// take the look as an argument; the live ones build a Theme, change the application's state and
// compare its getters and signal counts straight afterwards, without turning the event loop. The
// palette and font belong to the whole process and are not put back after a test, so a test that
// depends on them sets them itself.
class ThemeTest : public QObject {
    Q_OBJECT

    static void setWindowColor(const QColor &color)
    {
        // Only the Window role is set by hand: these tests switch the look through that one
        // colour.
        QPalette palette;
        palette.setColor(QPalette::Window, color);
        QGuiApplication::setPalette(palette);
    }

private slots:
    // Runs once before the tests, so the environment is settled before any of them builds a Theme.
    void initTestCase()
    {
        // The look comes from the palette alone: no desktop portal, no forced look.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        qunsetenv("TAVIX_APPEARANCE");
        setWindowColor(Qt::white);
    }

    // The ratio runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05) =
    // 21. The first two rows swap the colours and expect the same figure, so the order of the
    // arguments must not matter. The two greys lie just either side of 4.5, where a small error in
    // the luminance would show.
    void contrastOfKnownColours_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("same colour") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
        QTest::newRow("#777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    }
    void contrastOfKnownColours()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The expected ratios are rounded to two decimals, hence a tolerance instead of an exact
        // comparison.
        QVERIFY2(qAbs(Theme::contrast(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(Theme::contrast(a, b))));
    }

    void translucentColoursAreLaidOverTheirBackground()
    {
        QCOMPARE(Theme::over(QColor(0, 0, 0, 0), Qt::white), QColor(Qt::white));
        QCOMPARE(Theme::over(QColor(0, 0, 0), Qt::white), QColor(Qt::black));
        // Alpha 128 is 128/255 = 0.502, so black over white leaves about 0.498 of each channel,
        // not exactly one half.
        const QColor half = Theme::over(QColor(0, 0, 0, 128), Qt::white);
        QVERIFY(qAbs(half.redF() - 0.5) < 0.01);
    }

    // Every text colour with every background it is drawn on, code highlighting included.
    void everyTextKeepsItsContrast_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        for (bool dark : {false, true}) {
            const QList<Theme::TextPair> pairs = Theme::textPairs(dark);
            // Guards against an empty or much shortened table, with which the contrast test would
            // pass having checked little.
            QVERIFY(pairs.size() > 20);
            for (const Theme::TextPair &pair : pairs)
                QTest::addRow("%s: %s", dark ? "dark" : "light", qPrintable(pair.name))
                    << pair.text << pair.background;
        }
    }
    void everyTextKeepsItsContrast()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        // A translucent background has no contrast of its own, since it depends on what lies
        // beneath; the table must therefore hold backgrounds already laid over something opaque.
        QCOMPARE(background.alpha(), 255);
        const double ratio = Theme::contrast(text, background);
        QVERIFY2(ratio >= Theme::minimumContrast,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(text.name(QColor::HexArgb), background.name())
                                .arg(ratio, 0, 'f', 2)));
    }

    // Asserts nothing: it sorts a copy of each look's pairs by rising contrast and logs the first
    // three, to show how much room is left when a colour is to be changed.
    void worstPairsAreReported()
    {
        for (bool dark : {false, true}) {
            QList<Theme::TextPair> pairs = Theme::textPairs(dark);
            std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
                return Theme::contrast(a.text, a.background) <
                       Theme::contrast(b.text, b.background);
            });
            for (int i = 0; i < 3 && i < pairs.size(); ++i)
                qInfo("%s, worst %d: %s %.2f:1", dark ? "dark" : "light", i + 1,
                      qPrintable(pairs[i].name),
                      Theme::contrast(pairs[i].text, pairs[i].background));
        }
    }

    void looksDiffer()
    {
        // Relies on the roles being numbered from 0 without gaps up to RoleCount; a role with no
        // colour in either look fails here under its enum name.
        for (int role = 0; role < Theme::RoleCount; ++role)
            QVERIFY2(Theme::colorOf(Theme::Role(role), false).isValid() &&
                         Theme::colorOf(Theme::Role(role), true).isValid(),
                     QMetaEnum::fromType<Theme::Role>().valueToKey(role));
        // Window and Text must lie on opposite sides of middle lightness and change places between
        // the looks.
        QVERIFY(Theme::colorOf(Theme::Window, false).lightnessF() > 0.5);
        QVERIFY(Theme::colorOf(Theme::Window, true).lightnessF() < 0.5);
        QVERIFY(Theme::colorOf(Theme::Text, false).lightnessF() < 0.5);
        QVERIFY(Theme::colorOf(Theme::Text, true).lightnessF() > 0.5);
    }

    // Named sizes are the system font's size scaled, in order, and follow its changes.
    void namedSizesFollowTheSystemFont_data()
    {
        // Each row uses one column, and 0 marks the other as unused.
        QTest::addColumn<int>("pixels");
        QTest::addColumn<qreal>("points");
        QTest::newRow("12 px") << 12 << 0.0;
        QTest::newRow("13 px") << 13 << 0.0;
        QTest::newRow("16 px") << 16 << 0.0;
        QTest::newRow("24 px") << 24 << 0.0;
        QTest::newRow("9 pt") << 0 << 9.0;
        QTest::newRow("11 pt") << 0 << 11.0;
    }
    void namedSizesFollowTheSystemFont()
    {
        QFETCH(int, pixels);
        QFETCH(qreal, points);
        Theme theme;
        QSignalSpy changed(&theme, &Theme::fontsChanged);
        // The font left by the previous row, so a row may or may not change the size in pixels.
        const QFont before = QGuiApplication::font();
        QFont font = before;
        if (pixels > 0)
            font.setPixelSize(pixels);
        else
            font.setPointSizeF(points);
        QGuiApplication::setFont(font);
        // Asked of QFontInfo because points become pixels through the screen's resolution: 9 pt is
        // 12 px at 96 dpi but more on a denser screen.
        const int system = QFontInfo(font).pixelSize();
        QCOMPARE(theme.bodySize(), system);
        // The signal must come exactly when the pixel size changes: going from 12 px to 13 px has
        // to emit it, while a new font that resolves to the same pixel size must not.
        QCOMPARE(changed.isEmpty(), system == QFontInfo(before).pixelSize());
        const QList<int> ordered = {
            theme.captionSize(), theme.smallSize(),      theme.bodySize(),
            theme.messageSize(), theme.largeSize(),      theme.headlineSize(),
            theme.titleSize(),   theme.largeTitleSize(), theme.displaySize()};
        // Strictly rising, so rounding may not merge two neighbours. With a 12 px body, small is
        // at most 11 and caption at most 10, and caption must still reach minimumSize.
        for (int i = 1; i < ordered.size(); ++i)
            QVERIFY2(ordered[i] > ordered[i - 1], qPrintable(QString::number(i)));
        QVERIFY(theme.captionSize() >= Theme::minimumSize);
        QVERIFY(theme.codeSize() <= theme.messageSize());
        // Neighbouring heading levels may share a size, but a deeper level may not be larger than
        // the one above it.
        for (int level = 2; level <= 6; ++level)
            QVERIFY(theme.headingSize(level) <= theme.headingSize(level - 1));
        QVERIFY(theme.headingSize(1) > theme.messageSize());
        // Levels outside 1 to 6 take the nearest valid one: 0 counts as 1, and 9 as 6.
        QCOMPARE(theme.headingSize(0), theme.headingSize(1));
        QCOMPARE(theme.headingSize(9), theme.headingSize(6));
    }

    void lookFollowsThePaletteLiveUntilForced()
    {
        Theme theme;
        theme.followSystem();
        setWindowColor(Qt::white);
        QVERIFY(!theme.dark());
        QCOMPARE(theme.window(), Theme::colorOf(Theme::Window, false));
        // Created after the look has settled on light, so the counts below cover only the switches
        // that follow.
        QSignalSpy changed(&theme, &Theme::changed);
        setWindowColor(QColor(0x2b, 0x2b, 0x2b));
        QVERIFY(theme.dark());
        QCOMPARE(theme.window(), Theme::colorOf(Theme::Window, true));
        QCOMPARE(changed.size(), 1);

        // Forced: the desktop no longer moves it; following again takes the desktop's look.
        theme.setDark(false);
        QCOMPARE(changed.size(), 2);
        // One step of blue away from the previous colour: still dark, but a different palette, so
        // that there is a real change for the forced look to ignore.
        setWindowColor(QColor(0x2b, 0x2b, 0x2c));
        QVERIFY(!theme.dark());
        theme.followSystem();
        QVERIFY(theme.dark());
        // Two switches before plus this one; a signal sent for the palette change under the forced
        // look would make it four.
        QCOMPARE(changed.size(), 3);
        setWindowColor(Qt::white);
        QVERIFY(!theme.dark());
    }

    void richTextTakesTheLooksColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void richTextTakesTheLooksColours()
    {
        QFETCH(bool, dark);
        Theme theme;
        // Forcing the look makes the result independent of the palette an earlier test left
        // behind.
        theme.setDark(dark);
        const QString html = theme.richText(
            QStringLiteral("see <code>a&nbsp;b</code> at <a href=\"https://example.com\">x</a>"),
            20);
        // Compared as literal text, so the order matters too: the style stands before the href,
        // which must come through unchanged.
        QVERIFY(html.contains(QStringLiteral("<a style=\"color:%1\" href=\"https://example.com\">")
                                  .arg(theme.link().name())));
        QVERIFY(html.contains(
            QStringLiteral("color:%1; background-color:%2\">a&nbsp;b</code>")
                .arg(theme.inlineCodeText().name(), theme.inlineCodeBackground().name())));
        // With 20 passed in above, the inline code must come out at 18px.
        QVERIFY(html.contains(QStringLiteral("font-size:18px")));
        theme.followSystem();
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"

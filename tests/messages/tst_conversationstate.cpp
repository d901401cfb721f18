#include "ConversationScrollState.h"
#include "ImageViewerState.h"
#include "SafeImageDecoder.h"
#include "core/Clock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

// What the conversation list does with the state: lays out the runway it asks for below the
// content (reporting the geometry before and after, as the list's layout does) and jumps to
// the end when told.
struct ListStandIn {
    ConversationScrollState &state;
    double contentY = 0;
    double content = 0; // the rows alone
    double height = 0;
    double runway = 0;
    int jumps = 0;

    ListStandIn(ConversationScrollState &s, double viewHeight) : state(s), height(viewHeight)
    {
        QObject::connect(&state, &ConversationScrollState::scrollToBottomRequested, &state, [this] {
            ++jumps;
            contentY = std::max(0.0, content + runway - height);
            report();
        });
    }
    void report() { state.updateGeometry(contentY, content + runway, height, runway); }
    void grow(double by)
    {
        content += by;
        report();
        while (runway != state.runway()) {
            runway = state.runway();
            report();
        }
    }
    bool endInView() const { return content <= contentY + height + 0.5; }
};

class TestConversationState : public QObject {
    Q_OBJECT
private slots:
    void followingScrollsOnEachChunk()
    {
        ManualClock clock;
        ConversationScrollState state;
        QSignalSpy scrolls(&state, &ConversationScrollState::scrollToBottomRequested);
        state.newestContentChanged();
        QCOMPARE(scrolls.size(), 0); // deferred to the next turn of the loop
        clock.advance(0);
        QCOMPARE(scrolls.size(), 1);
        QCOMPARE(scrolls[0][0].toInt(), 200);
    }

    void userScrollDetaches()
    {
        ManualClock clock;
        ConversationScrollState state;
        QSignalSpy scrolls(&state, &ConversationScrollState::scrollToBottomRequested);
        state.updateGeometry(1000, 2000, 500); // at the bottom
        state.userStartedScrolling();
        QVERIFY(state.userHasScrolled());
        QVERIFY(state.showScrollToBottom());
        // Detached: streaming no longer moves the view and nearBottom is ignored.
        state.newestContentChanged();
        state.updateGeometry(200, 2000, 500);
        state.updateGeometry(1500, 2000, 500);
        clock.advance(1000);
        QCOMPARE(scrolls.size(), 0);
        QVERIFY(state.showScrollToBottom());
        // The button scrolls down and hides itself but stays detached.
        state.buttonPressed();
        QCOMPARE(scrolls.size(), 1);
        QCOMPARE(scrolls[0][0].toInt(), 300);
        QVERIFY(!state.showScrollToBottom());
        QVERIFY(state.userHasScrolled());
        // A new answer returns to following; the next chunk scrolls a view away from the end
        // back to it, and one at the end stays put.
        state.updateGeometry(200, 2000, 500);
        state.loadingChanged(QStringLiteral("ANSWER"));
        QVERIFY(!state.userHasScrolled());
        state.newestContentChanged();
        clock.advance(0);
        QCOMPARE(scrolls.size(), 2);
        state.updateGeometry(1500, 2000, 500);
        state.newestContentChanged();
        QCOMPARE(clock.pending(), 0);
        QCOMPARE(scrolls.size(), 2);
    }

    void offeredFollowsNearBottom()
    {
        ManualClock clock;
        ConversationScrollState state;
        QSignalSpy scrolls(&state, &ConversationScrollState::scrollToBottomRequested);
        state.updateGeometry(1000, 2000, 1000); // bottom
        QVERIFY(!state.showScrollToBottom());
        state.updateGeometry(949, 2000, 1000); // just beyond the 50-point tolerance
        QVERIFY(state.showScrollToBottom());
        state.newestContentChanged(); // offered: no automatic scrolling
        clock.advance(0);
        QCOMPARE(scrolls.size(), 0);
        state.updateGeometry(950, 2000, 1000);
        QVERIFY(!state.showScrollToBottom());
        // Idle does not change anything.
        state.loadingChanged(QString());
        QVERIFY(!state.userHasScrolled());
    }

    // Growth below the fold: an answer being followed, or a view resting at the very end,
    // jumps to the new end at once; a view the user scrolled stays.
    void growthKeepsTheEndInViewUnlessDetached_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::addColumn<double>("contentY");
        QTest::addColumn<bool>("userScrolled");
        QTest::addColumn<bool>("jumps");
        QTest::newRow("answering, at the end") << true << 1000.0 << false << true;
        QTest::newRow("answering, behind the end") << true << 700.0 << false << true;
        QTest::newRow("idle, at the end") << false << 1000.0 << false << true;
        QTest::newRow("idle, offered") << false << 700.0 << false << false;
        QTest::newRow("answering, detached") << true << 1000.0 << true << false;
    }
    void growthKeepsTheEndInViewUnlessDetached()
    {
        QFETCH(bool, answering);
        QFETCH(double, contentY);
        QFETCH(bool, userScrolled);
        ManualClock clock;
        ConversationScrollState state;
        ListStandIn list(state, 1000);
        list.content = 2000;
        if (answering)
            state.loadingChanged(QStringLiteral("ANSWER"));
        list.contentY = 1000;
        list.report();
        list.contentY = contentY;
        list.report();
        if (userScrolled)
            state.userStartedScrolling();
        list.grow(600);
        QTEST(list.jumps == 1, "jumps");
        QCOMPARE(list.endInView(), list.jumps == 1);
        QCOMPARE(state.showScrollToBottom(), userScrolled || (!answering && contentY < 1000));
    }

    // A followed answer grows into blank room below its end while the view stands still, and
    // the view jumps a runway's height only when the room is used up: the end is never out of
    // view, and the pane moves once for many lines, not once for each.
    void growthFillsTheRunwayBeforeTheViewMoves()
    {
        ManualClock clock;
        ConversationScrollState state;
        ListStandIn list(state, 400); // a runway of 100
        list.content = 300;
        list.report();
        state.loadingChanged(QStringLiteral("ANSWER"));
        for (int line = 0; line < 50; ++line) {
            const double before = list.contentY;
            list.grow(20);
            QVERIFY2(list.endInView(), qPrintable(QStringLiteral("line %1").arg(line)));
            QVERIFY(list.contentY == before || list.jumps > 0);
            QVERIFY(list.runway >= 0 && list.runway <= 100);
        }
        // 1,000 pixels of lines, from the first line past the view: a jump for each 100.
        QVERIFY2(list.jumps >= 9 && list.jumps <= 11, qPrintable(QString::number(list.jumps)));
        QCOMPARE(list.contentY + list.height, list.content + list.runway);

        // The answer ends: the room stays under it, and what is laid out last still shows.
        state.loadingChanged(QString());
        const int jumps = list.jumps;
        const double runway = list.runway;
        list.grow(runway + 30);
        QVERIFY(list.endInView());
        QCOMPARE(list.jumps, jumps + 1);
        QCOMPARE(list.runway, runway);

        // Another chat starts without it.
        state.chatChanged();
        QCOMPARE(state.runway(), 0.0);
    }

    void chatChangeScrollsAndEndsDetached()
    {
        ManualClock clock;
        ConversationScrollState state;
        QSignalSpy scrolls(&state, &ConversationScrollState::scrollToBottomRequested);
        state.userStartedScrolling();
        state.chatChanged();
        QVERIFY(state.userHasScrolled());
        clock.advance(0);
        QCOMPARE(scrolls.size(), 1);
        QVERIFY(!state.userHasScrolled());
    }

    void zoomSteps_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("label");
        QTest::newRow("in to the limit") << "+++++++++++++++++++++" << 5.0 << "500%";
        QTest::newRow("out to the limit") << "-----" << 0.5 << "50%";
        QTest::newRow("in twice") << "++" << 1.5 << "150%";
        QTest::newRow("double click at 1") << "d" << 2.0 << "200%";
        QTest::newRow("double click above 1") << "+d" << 1.0 << "100%";
        QTest::newRow("reset") << "+++r" << 1.0 << "100%";
    }
    void zoomSteps()
    {
        QFETCH(QString, actions);
        ImageViewerState view;
        for (QChar c : actions) {
            if (c == u'+')
                view.zoomIn();
            if (c == u'-')
                view.zoomOut();
            if (c == u'd')
                view.doubleClicked();
            if (c == u'r')
                view.resetZoom();
        }
        QTEST(view.zoomScale(), "zoom");
        QTEST(view.zoomText(), "label");
        QCOMPARE(view.canZoomIn(), view.zoomScale() < 5.0);
        QCOMPARE(view.canZoomOut(), view.zoomScale() > 0.5);
    }

    void panRules()
    {
        ImageViewerState view;
        view.dragChanged(30, 40); // at 1.0 nothing moves
        view.dragEnded(30, 40);
        QCOMPARE(view.offset(), QSizeF(0, 0));
        view.zoomIn();
        view.zoomIn(); // 1.5
        view.dragChanged(30, 40);
        QCOMPARE(view.dragOffset(), QSizeF(30, 40));
        view.dragEnded(30, 40);
        QCOMPARE(view.offset(), QSizeF(30, 40));
        QCOMPARE(view.dragOffset(), QSizeF(0, 0));
        view.zoomOut(); // 1.25 keeps the offset
        QCOMPARE(view.offset(), QSizeF(30, 40));
        view.dragChanged(5, 5);
        view.resetZoom(); // leaves the drag in progress
        QCOMPARE(view.dragOffset(), QSizeF(5, 5));
        view.zoomIn();
        view.dragEnded(5, 5);
        view.zoomOut(); // back to 1.0 clears the committed offset
        QCOMPARE(view.offset(), QSizeF(0, 0));
        view.doubleClicked(); // to 2.0 keeps offsets untouched
        QCOMPARE(view.zoomScale(), 2.0);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("closes");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("ctrl +") << int(Qt::Key_Plus) << ctrl << "+" << 1.25 << false;
        QTest::newRow("ctrl =") << int(Qt::Key_Equal) << ctrl << "=" << 1.25 << false;
        QTest::newRow("ctrl -") << int(Qt::Key_Minus) << ctrl << "-" << 0.75 << false;
        QTest::newRow("ctrl 0") << int(Qt::Key_0) << ctrl << "0" << 1.0 << false;
        QTest::newRow("+ alone") << int(Qt::Key_Plus) << 0 << "+" << 1.0 << false;
        QTest::newRow("ctrl x") << int(Qt::Key_X) << ctrl << "x" << 1.0 << false;
        QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << "" << 1.0 << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        ImageViewerState view;
        QSignalSpy close(&view, &ImageViewerState::closeRequested);
        QVERIFY(view.handleKey(key, modifiers, text));
        QTEST(view.zoomScale(), "zoom");
        QTEST(!close.isEmpty(), "closes");
    }

    void decoderRefusesHostileImages()
    {
        QString error;
        QVERIFY(SafeImageDecoder::decode("not an image", &error).isNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(SafeImageDecoder::decode(QByteArray(SafeImageDecoder::maxBytes + 1, 'x')).isNull());
        // A tiny file that claims 30000 x 30000 pixels is refused before decoding.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
        QVERIFY(!SafeImageDecoder::decode(bytes).isNull());
        QByteArray huge = bytes;
        // Patch the PNG header's width and height (big-endian, offsets 16 and 20).
        for (int i = 0; i < 2; ++i) {
            const quint32 v = 30000;
            huge[16 + 4 * i] = char(v >> 24);
            huge[17 + 4 * i] = char(v >> 16);
            huge[18 + 4 * i] = char(v >> 8);
            huge[19 + 4 * i] = char(v);
        }
        // Fix the header's checksum so only the size is wrong.
        quint32 crc = 0xFFFFFFFF;
        for (int i = 12; i < 29; ++i) {
            crc ^= quint8(huge[i]);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
        crc ^= 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i)
            huge[29 + i] = char(crc >> (24 - 8 * i));
        QVERIFY(SafeImageDecoder::decode(huge, &error).isNull());
        QVERIFY(error.contains(QStringLiteral("too large")));
    }
};

QTEST_GUILESS_MAIN(TestConversationState)
#include "tst_conversationstate.moc"

/*
 * Feeds event streams to SseParser in pieces of chosen sizes and compares the events handed to the
 * callback. A stream may be cut anywhere, so the same input must give the same events for every
 * piece size. feed() takes the pieces in order and returns false once an event has passed the size
 * limit, and finish() hands out an event the stream ended without closing. The remaining cases
 * cover the size limit, the question whether the input stopped inside a line, and random input.
 */
#include "chat/SseParser.h"

#include <QRandomGenerator>
#include <QTest>

// Event stream parsing, fed whole and split at every byte.
class TestSseParser : public QObject {
    Q_OBJECT

    static QList<QByteArray> parse(const QByteArray &input, qsizetype piece)
    {
        SseParser parser;
        QList<QByteArray> events;
        const auto onEvent = [&](const QByteArray &data) { events.append(data); };
        // The last piece may be shorter than the others, and min() keeps the slice inside the
        // input.
        for (qsizetype i = 0; i < input.size(); i += piece)
            parser.feed(QByteArrayView(input).sliced(i, std::min(piece, input.size() - i)),
                        onEvent);
        parser.finish(onEvent);
        return events;
    }

private slots:
    void eventsAtAnySplit_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::newRow("lf") << QByteArray("data: a\n\ndata: b\n\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("crlf") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n")
                              << QList<QByteArray>{"a", "b"};
        // A lone CR ends a line, but it may also be the first half of a CRLF whose LF comes in the
        // next piece. The parser must not take that LF for a blank line.
        QTest::newRow("cr") << QByteArray("data: a\r\rdata: b\r\r") << QList<QByteArray>{"a", "b"};
        QTest::newRow("mixed line ends") << QByteArray("data: a\r\n\ndata: b\r\rdata: c\n\r\n")
                                         << QList<QByteArray>{"a", "b", "c"};
        // A comment between a data line and the blank line neither ends the event nor adds to it.
        QTest::newRow("comments are keep-alives")
            << QByteArray(": OPENROUTER PROCESSING\n\n:x\ndata: a\n: mid\n\n")
            << QList<QByteArray>{"a"};
        QTest::newRow("multi-line data joined with LF")
            << QByteArray("data: {\"a\":\ndata: 1}\n\n") << QList<QByteArray>{"{\"a\":\n1}"};
        QTest::newRow("final event without blank line")
            << QByteArray("data: a\n\ndata: [DONE]") << QList<QByteArray>{"a", "[DONE]"};
        QTest::newRow("final event ended by one line break")
            << QByteArray("data: [DONE]\n") << QList<QByteArray>{"[DONE]"};
        QTest::newRow("only one leading space removed")
            << QByteArray("data:  two\n\ndata:none\n\n") << QList<QByteArray>{" two", "none"};
        QTest::newRow("other fields ignored")
            << QByteArray("event: message\nid: 4\nretry: 10\ndata: a\n\n")
            << QList<QByteArray>{"a"};
        QTest::newRow("blank lines without data dispatch nothing")
            << QByteArray("\n\n\r\n\nevent: x\n\n") << QList<QByteArray>{};
        // One event with empty data, unlike the row above, where no data field was seen and
        // nothing is dispatched.
        QTest::newRow("data field without colon is empty")
            << QByteArray("data\n\n") << QList<QByteArray>{""};
        // The literal is split because a hex escape takes in all hex digits that follow, and the d
        // and a of data are such digits.
        QTest::newRow("leading byte order mark skipped") << QByteArray("\xEF\xBB\xBF"
                                                                       "data: a\n\ndata: b\n\n")
                                                         << QList<QByteArray>{"a", "b"};
        // Later in the stream the mark becomes part of the field name, which is then no longer
        // data, so that line is ignored.
        QTest::newRow("byte order mark only at the start") << QByteArray("data: a\n\n\xEF\xBB\xBF"
                                                                         "data: b\n\n")
                                                           << QList<QByteArray>{"a"};
        // When the third byte turns out not to complete the mark, the two held bytes go back in
        // front of the line. Its field name is then unknown and the first event is lost.
        QTest::newRow("bytes like the start of a mark are kept")
            << QByteArray("\xEF\xBB"
                          "data: a\n\ndata: b\n\n")
            << QList<QByteArray>{"b"};
        QTest::newRow("utf-8 split inside a character")
            << QByteArray("data: h\xc3\xa9llo \xf0\x9f\x98\x80\n\n")
            << QList<QByteArray>{"h\xc3\xa9llo \xf0\x9f\x98\x80"};
    }
    void eventsAtAnySplit()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<QByteArray>, events);
        // Runs from single bytes up to the whole input in one piece.
        for (qsizetype piece = 1; piece <= input.size(); ++piece)
            QCOMPARE(parse(input, piece), events);
    }

    void endMidLineIsTold_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("midLine");
        QTest::newRow("after a whole event") << QByteArray("data: a\n\n") << false;
        QTest::newRow("after a whole line") << QByteArray("data: a\n") << false;
        QTest::newRow("inside a data line") << QByteArray("data: a\n\ndata: {\"ch") << true;
        QTest::newRow("inside a comment") << QByteArray(": keep") << true;
        // Bytes held back while waiting for the rest of a mark count as an unfinished line too.
        QTest::newRow("inside a byte order mark") << QByteArray("\xEF\xBB") << true;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void endMidLineIsTold()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, midLine);
        // The lower bound of 1 gives the empty input one round, in which nothing is fed.
        for (qsizetype piece = 1; piece <= std::max<qsizetype>(1, input.size()); ++piece) {
            SseParser parser;
            for (qsizetype i = 0; i < input.size(); i += piece)
                parser.feed(QByteArrayView(input).sliced(i, std::min(piece, input.size() - i)),
                            [](const QByteArray &) {});
            QCOMPARE(parser.endsMidLine(), midLine);
        }
    }

    void oversizedEventStopsTheParser()
    {
        SseParser parser(64);
        QList<QByteArray> events;
        const auto onEvent = [&](const QByteArray &data) { events.append(data); };
        QVERIFY(parser.feed("data: small\n\n", onEvent));
        // There is no line break yet, so the limit must apply to an unfinished line as well: 100
        // bytes against 64.
        QVERIFY(!parser.feed("data: " + QByteArray(100, 'x'), onEvent));
        QVERIFY(parser.overflowed());
        // The overflow is final. A blank line does not bring the parser back, and finish() adds
        // neither the cut event nor the later one.
        QVERIFY(!parser.feed("\n\ndata: later\n\n", onEvent));
        parser.finish(onEvent);
        QCOMPARE(events, QList<QByteArray>{"small"});
    }

    void manyDataLinesCountTowardsTheLimit()
    {
        SseParser parser(1000);
        int events = 0;
        QByteArray input;
        // Each line carries only 8 bytes of data, but 200 of them make 1600 against a limit of
        // 1000. No blank line comes, so no event may be reported.
        for (int i = 0; i < 200; ++i)
            input += "data: xxxxxxxx\n";
        QVERIFY(!parser.feed(input, [&](const QByteArray &) { ++events; }));
        QCOMPARE(events, 0);
    }

    void randomBytesNeverCrash()
    {
        // A fixed seed makes a failing round repeatable.
        QRandomGenerator random(20261215);
        // The length is given because the alphabet contains a zero byte, where a plain C string
        // would end.
        const QByteArray alphabet("data: \r\n:[]{}\"x\0\xff", 17);
        for (int round = 0; round < 300; ++round) {
            QByteArray input;
            const int length = random.bounded(1, 400);
            for (int i = 0; i < length; ++i)
                input += alphabet.at(random.bounded(int(alphabet.size())));
            // The limit is below many of the input lengths, and feeding goes on whatever feed()
            // returns, so calls after an overflow are tried too.
            SseParser parser(128);
            qsizetype total = 0;
            const auto onEvent = [&](const QByteArray &data) { total += data.size(); };
            for (qsizetype i = 0; i < input.size();) {
                const qsizetype n = std::min<qsizetype>(random.bounded(1, 16), input.size() - i);
                parser.feed(QByteArrayView(input).sliced(i, n), onEvent);
                i += n;
            }
            parser.finish(onEvent);
            // Each LF put between joined data lines stands for a line break already in the input,
            // so events can never hold more bytes than were fed.
            QVERIFY(total <= input.size());
        }
    }
};

QTEST_APPLESS_MAIN(TestSseParser)
#include "tst_sseparser.moc"

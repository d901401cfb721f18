#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Splits a server-sent event stream into the data of its events. Bytes may arrive split at
// any position; lines end in LF, CRLF or CR; comment lines (": keep-alive") are skipped;
// several "data" lines of one event are joined with LF; a byte order mark before the first
// line is skipped. Fields other than "data" are not needed by the chat client and are
// dropped. Memory is bounded: a line or event larger than the limit stops the parser for good.
class SseParser {
public:
    using EventHandler = std::function<void(const QByteArray &data)>;

    explicit SseParser(qsizetype maxEventBytes = 16 * 1024 * 1024);

    // Parses the bytes, calling onEvent for every event they complete. Returns false once
    // the size limit was exceeded; later calls then do nothing.
    bool feed(QByteArrayView bytes, const EventHandler &onEvent);
    // The stream ended: a last line or event not closed by a blank line still counts.
    void finish(const EventHandler &onEvent);

    bool overflowed() const { return m_overflowed; }
    // The bytes so far end inside a line: a stream that stops here was cut off, and an event
    // finish() makes of that line may be a fragment.
    bool endsMidLine() const { return !m_line.isEmpty() || m_bomMatched > 0; }

private:
    void processLine(const EventHandler &onEvent);
    void dispatch(const EventHandler &onEvent);

    qsizetype m_max;
    QByteArray m_line;
    QByteArray m_data;
    bool m_hasData = false;
    bool m_skipLineFeed = false; // the previous read ended in CR; a leading LF belongs to it
    bool m_overflowed = false;
    int m_bomMatched = 0;     // bytes of a leading byte order mark seen so far
    bool m_pastStart = false; // a byte order mark is only looked for at the very start
};

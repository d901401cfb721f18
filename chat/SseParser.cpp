/*
 * Turns raw bytes into event payloads in three stages: feed() cuts lines, processLine() gathers
 * their data fields, and dispatch() hands the payload on at a blank line. The unfinished line and
 * event stay in members between calls, so a read may stop anywhere. finish() comes last, since it
 * flushes what no blank line closed.
 */
#include "chat/SseParser.h"

#include <utility>

namespace {
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
} // namespace

SseParser::SseParser(qsizetype maxEventBytes) : m_max(maxEventBytes) {}

bool SseParser::feed(QByteArrayView bytes, const EventHandler &onEvent)
{
    if (m_overflowed)
        return false;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    // A stream may start with a byte order mark, possibly split across reads; it is not part
    // of the first field's name.
    while (!m_pastStart && p < end) {
        if (*p == byteOrderMark[m_bomMatched]) {
            ++p;
            if (++m_bomMatched == 3) {
                m_bomMatched = 0;
                m_pastStart = true;
            }
            continue;
        }
        m_line.append(byteOrderMark, m_bomMatched); // not a mark after all: ordinary bytes
        m_bomMatched = 0;
        m_pastStart = true;
    }
    while (p < end) {
        // After "a\r", a next read of "\nb" drops the LF; otherwise it would count as a blank line
        // and end the event early.
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        const char *stop = p;
        while (stop < end && *stop != '\n' && *stop != '\r')
            ++stop;
        // Checked before appending, with the line and the gathered data counted together: at a
        // limit of 10, 4 data bytes leave room for a 6-byte line.
        if (m_line.size() + (stop - p) + m_data.size() > m_max) {
            m_overflowed = true;
            m_line.clear();
            m_data.clear();
            return false;
        }
        m_line.append(p, stop - p);
        if (stop == end)
            break;
        m_skipLineFeed = (*stop == '\r');
        p = stop + 1;
        processLine(onEvent);
        if (m_overflowed)
            return false;
    }
    return true;
}

void SseParser::finish(const EventHandler &onEvent)
{
    if (m_overflowed)
        return;
    if (m_bomMatched > 0) {
        m_line.append(byteOrderMark, m_bomMatched);
        m_bomMatched = 0;
    }
    if (!m_line.isEmpty())
        processLine(onEvent);
    dispatch(onEvent);
}

void SseParser::processLine(const EventHandler &onEvent)
{
    if (m_line.isEmpty()) {
        dispatch(onEvent);
        return;
    }
    if (m_line.startsWith(':')) {
        m_line.resize(0);
        return;
    }
    const qsizetype colon = m_line.indexOf(':');
    // A view into m_line, so the line may be emptied only after the value is copied.
    const QByteArrayView field =
        colon < 0 ? QByteArrayView(m_line) : QByteArrayView(m_line).first(colon);
    if (field == "data") {
        QByteArrayView value;
        if (colon >= 0) {
            value = QByteArrayView(m_line).sliced(colon + 1);
            // Only one space goes: "data:  x" yields " x".
            if (value.startsWith(' '))
                value = value.sliced(1);
        }
        // The flag, not the size, decides: two empty data lines yield "\n".
        if (m_hasData)
            m_data.append('\n');
        m_data.append(value);
        m_hasData = true;
    }
    m_line.resize(0); // keeps the buffer for the next line
}

void SseParser::dispatch(const EventHandler &onEvent)
{
    if (!m_hasData)
        return;
    // State is reset before the callback runs.
    const QByteArray data = std::exchange(m_data, QByteArray());
    m_hasData = false;
    onEvent(data);
}

// The longest the GUI thread is held by a message's markdown, for large and hostile answers up
// to 1 MB: each call into the document (a text set whole, every streamed piece, the end of the
// stream) and each turn of the event loop that lands a parse from the worker thread is timed,
// and the worst is printed per answer, beside how long the answer took to show its markdown.
#include "MarkdownDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

struct Stall {
    double worstMs = 0;
    double settledMs = 0; // from the first text to the last blocks
};

QString upTo(const QString &unit, qsizetype length)
{
    return unit.repeated(std::max<qsizetype>(1, length / unit.size()));
}

QString wideTable(int columns)
{
    return QStringLiteral("|") + QStringLiteral(" a |").repeated(columns) + QStringLiteral("\n|") +
           QStringLiteral("---|").repeated(columns) + QStringLiteral("\n|") +
           QStringLiteral(" 1 |").repeated(columns) + QStringLiteral("\n");
}

QString prose(qsizetype length)
{
    return upTo(QStringLiteral("Some **prose** with `code`, a [link](https://example.com) and "
                               "more words.\n\n- a point\n- another\n\n```swift\nlet x = 1\n"
                               "func f() -> Int { x + 1 }\n```\n\n"),
                length);
}

// `piece` 0: the text is set whole, as a stored message; otherwise it streams in pieces of
// that many characters, the event loop turning between them, and then ends.
Stall measure(const QString &text, qsizetype piece)
{
    Stall stall;
    MarkdownDocument doc;
    doc.setMessageId(QStringLiteral("MESSAGE"));
    QElapsedTimer total;
    QElapsedTimer call;
    total.start();
    const auto timed = [&](const auto &work) {
        call.start();
        work();
        stall.worstMs = std::max(stall.worstMs, call.nsecsElapsed() / 1e6);
    };
    const auto turn = [&] { timed([] { QCoreApplication::processEvents(); }); };
    if (piece == 0) {
        timed([&] { doc.setText(text); });
    } else {
        timed([&] { doc.setStreaming(true); });
        for (qsizetype n = piece; n < text.size() + piece; n += piece) {
            timed([&] { doc.setText(text.left(n)); });
            turn();
        }
        timed([&] { doc.setStreaming(false); });
    }
    // Sleeps between turns, leaving the worker the CPU; only the turns are timed.
    while (!doc.settled()) {
        QThread::msleep(2);
        turn();
    }
    stall.settledMs = total.nsecsElapsed() / 1e6;
    return stall;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype mb = 1024 * 1024;
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"![[]() x16k (96 KB)", QStringLiteral("![[]()").repeated(16 * 1024)},
        {"![[]() to 256 KB", upTo(QStringLiteral("![[]()"), mb / 4)},
        {"![[]() in 2 KB (parsed in place)", upTo(QStringLiteral("![[]()"), 2048)},
        {"table of 4,000 columns", wideTable(4000)},
        {"table of 165 columns (2 KB, in place)", wideTable(165)},
        {"[[[[... to 1 MB", QString(mb, u'[')},
        {"*a* nested emphasis to 1 MB", upTo(QStringLiteral("*a **b "), mb)},
        {"> x 20,000 nested quotes", QString(20000, u'>') + QStringLiteral(" deep")},
        {"prose and code to 1 MB", prose(mb)},
        {"one code block of 1 MB",
         QStringLiteral("```swift\n") + upTo(QStringLiteral("let x = \"a\" // c\n"), mb)},
    };
    std::printf("worst GUI-thread hold per answer (ms); budget %d ms, in place up to %lld chars\n",
                MarkdownDocument::defaultParseBudgetMs,
                static_cast<long long>(MarkdownDocument::inPlaceParseLength));
    std::printf("%-40s %10s %12s %14s %12s\n", "answer", "KB", "set whole", "streamed 16KB",
                "shown after");
    double worst = 0;
    for (const auto &c : cases) {
        const Stall whole = measure(c.text, 0);
        const Stall streamed = measure(c.text, 16 * 1024);
        worst = std::max({worst, whole.worstMs, streamed.worstMs});
        std::printf("%-40s %10.0f %12.1f %14.1f %9.0f ms\n", c.name, c.text.size() / 1024.0,
                    whole.worstMs, streamed.worstMs, whole.settledMs);
        std::fflush(stdout);
    }
    std::printf("worst GUI stall: %.1f ms\n", worst);
    return 0;
}

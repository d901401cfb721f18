// Cost of one streaming update of a growing answer: incremental (parse from the last blocks,
// diff, highlight changed code) against a whole render (parse, render and highlight all), and of
// rendering the whole text again when the stream ends.
#include "MarkdownDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An answer of about `length` characters with `codeBlocks` fenced Swift blocks among prose.
QString makeAnswer(qsizetype length, int codeBlocks)
{
    const QString prose = QStringLiteral(
        "Here is **some** explanation with `inline code`, a [link](https://example.com) and a "
        "list of points that keep going for a while.\n\n- first point\n- second point\n\n");
    const QString code = QStringLiteral(
        "```swift\nstruct Item: Identifiable {\n    let id = UUID()\n    var name: String\n"
        "    func describe() -> String { \"Item \\(name) #\\(id)\" } // comment\n}\n```\n\n");
    QString out;
    const qsizetype codeEvery = std::max<qsizetype>(1, length / std::max(1, codeBlocks));
    qsizetype nextCode = codeEvery / 2;
    while (out.size() < length) {
        if (out.size() >= nextCode) {
            out += code;
            nextCode += codeEvery;
        } else {
            out += prose;
        }
    }
    out.truncate(length);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// An answer that cites `sources` pages by reference ("[text][n]") in its prose and defines them
// at its end, as models often do.
QString makeCitingAnswer(qsizetype length, int codeBlocks, int sources, qsizetype *definitionsAt)
{
    QString out = makeAnswer(length, codeBlocks);
    const QString link = QStringLiteral("[link](https://example.com)");
    for (qsizetype n = 1, at = 0; n <= sources; ++n) {
        at = out.indexOf(link, at);
        if (at < 0)
            break;
        out.replace(at, link.size(), QStringLiteral("[source][%1]").arg(n));
    }
    *definitionsAt = out.size();
    out += QStringLiteral("\n\n");
    for (int n = 1; n <= sources; ++n)
        out += QStringLiteral("[%1]: https://example.com/sources/%1 \"Source %1\"\n").arg(n);
    return out;
}

struct Figures {
    double incrementalUs; // median of every piece
    double tailUs;        // median of the pieces after `tailFrom`
    double fullUs;        // median of a whole render, sampled along the way
    double endOfStreamUs; // rendering the whole text again when the stream ends
};

// Streams `answer` in `step`-character pieces; whole renders are timed on a sample of steps.
Figures run(const QString &answer, int step, qsizetype tailFrom)
{
    std::vector<double> incremental;
    std::vector<double> tail;
    std::vector<double> full;
    MarkdownDocument doc;
    doc.setMessageId(QStringLiteral("MESSAGE"));
    doc.setStreaming(true);
    QElapsedTimer timer;
    const qsizetype steps = answer.size() / step;
    const qsizetype fullEvery = std::max<qsizetype>(1, steps / 60);
    for (qsizetype n = step, i = 0; n < answer.size() + step; n += step, ++i) {
        const QString text = answer.left(n);
        timer.start();
        doc.setText(text);
        const double us = timer.nsecsElapsed() / 1000.0;
        incremental.push_back(us);
        if (n > tailFrom)
            tail.push_back(us);
        if (i % fullEvery == 0) {
            MarkdownDocument fresh;
            fresh.setMessageId(QStringLiteral("MESSAGE"));
            timer.start();
            fresh.setText(text);
            full.push_back(timer.nsecsElapsed() / 1000.0);
        }
    }
    timer.start();
    doc.setStreaming(false);
    const double end = timer.nsecsElapsed() / 1000.0;
    return {median(incremental), median(tail), median(full), end};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf(
        "Medians of one update; whole: a fresh document's render, sampled along the stream\n\n");
    std::printf("Answers with a code block every 2,000 characters, in 50-character pieces\n");
    std::printf("%-8s %16s %16s %16s\n", "chars", "incremental (us)", "whole (us)",
                "end of stream (us)");
    for (qsizetype length : {2000, 20000, 200000}) {
        const int codeBlocks = int(std::max<qsizetype>(1, length / 2000));
        const Figures f = run(makeAnswer(length, codeBlocks), 50, length);
        std::printf("%-8lld %16.1f %16.1f %16.1f\n", (long long)length, f.incrementalUs, f.fullUs,
                    f.endOfStreamUs);
    }
    std::printf("\nThe same, citing 20 sources by reference with the definitions at the end\n");
    std::printf("%-8s %16s %16s %16s\n", "chars", "incremental (us)", "definitions (us)",
                "whole (us)");
    for (qsizetype length : {20000}) {
        qsizetype definitionsAt = 0;
        const QString answer = makeCitingAnswer(length, int(length / 2000), 20, &definitionsAt);
        const Figures f = run(answer, 50, definitionsAt);
        std::printf("%-8lld %16.1f %16.1f %16.1f\n", (long long)length, f.incrementalUs, f.tailUs,
                    f.fullUs);
    }
    return 0;
}

// Cost of one streaming update of a growing answer: incremental (parse from the last block,
// diff, highlight changed code) against a full rebuild (parse, render and highlight all).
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

struct Figures {
    double incrementalUs;
    double fullUs;
};

// Streams `answer` in `step`-character pieces; full rebuilds are timed on a sample of steps.
Figures run(const QString &answer, int step)
{
    std::vector<double> incremental;
    std::vector<double> full;
    MarkdownDocument doc;
    doc.setMessageId(QStringLiteral("MESSAGE"));
    QElapsedTimer timer;
    const qsizetype steps = answer.size() / step;
    const qsizetype fullEvery = std::max<qsizetype>(1, steps / 60);
    for (qsizetype n = step, i = 0; n <= answer.size(); n += step, ++i) {
        const QString text = answer.left(n);
        timer.start();
        doc.setText(text);
        incremental.push_back(timer.nsecsElapsed() / 1000.0);
        if (i % fullEvery == 0) {
            MarkdownDocument fresh;
            fresh.setMessageId(QStringLiteral("MESSAGE"));
            timer.start();
            fresh.setText(text);
            full.push_back(timer.nsecsElapsed() / 1000.0);
        }
    }
    return {median(incremental), median(full)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%-10s %-8s %22s %22s\n", "chars", "step", "median incremental (us)",
                "median full rebuild (us)");
    for (qsizetype length : {2000, 20000, 200000}) {
        const int codeBlocks = int(std::max<qsizetype>(1, length / 2000));
        const Figures f = run(makeAnswer(length, codeBlocks), 50);
        std::printf("%-10lld %-8d %22.1f %22.1f\n", (long long)length, 50, f.incrementalUs,
                    f.fullUs);
    }
    return 0;
}

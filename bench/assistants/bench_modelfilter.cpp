// How long the model picker's list takes to follow a keystroke over a long list of models.
//   bench_modelfilter [COUNT]   (default 1,000 models)
// Reports: building the list when the catalog changes, and each keystroke of a typed filter
// (median and worst over many rounds), with the rows it leaves.
#include "core/LanguageModelCatalog.h"
#include "ui/assistants/LanguageModelListModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Fractions matter here, as one filter change may take far less than a millisecond.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// A list shaped like OpenRouter's: a few dozen makers, families with several sizes each.
QList<LanguageModel> syntheticModels(int count)
{
    static const char *const makers[] = {
        "OpenAI",     "Anthropic", "Google",    "Meta",    "Mistral",  "DeepSeek",   "Qwen",
        "Cohere",     "xAI",       "Microsoft", "NVIDIA",  "Amazon",   "Perplexity", "Nous",
        "Inflection", "AI21",      "Liquid",    "MiniMax", "Moonshot", "Z.AI"};
    static const char *const families[] = {"Claude",  "GPT",   "Gemini", "Llama", "Mixtral",
                                           "Command", "Grok",  "Phi",    "Nova",  "Sonar",
                                           "Hermes",  "Jamba", "Kimi",   "GLM",   "Coder"};
    static const char *const sizes[] = {"Mini", "Small", "Medium", "Large",
                                        "Pro",  "Flash", "Turbo",  "Instruct"};
    QList<LanguageModel> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        LanguageModel m;
        // Maker, family, version and size step at different rates, so that neighbours differ and
        // names mix. For i = 15 the maker index is 15, the family index 15 / 3 = 5, the version 1
        // + 15 % 7 = 2 and the size index 15 / 5 = 3.
        const QString maker = QLatin1String(makers[i % std::size(makers)]);
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(QLatin1String(families[(i / 3) % std::size(families)]))
                                 .arg(1 + i % 7)
                                 .arg(QLatin1String(sizes[(i / 5) % std::size(sizes)]));
        m.maker = maker;
        m.displayName = name;
        // The same maker and name come round again after 2,520 models, so the index at the end is
        // what keeps each id unique in a longer list.
        m.id = (maker + QLatin1Char('/') + name)
                   .toLower()
                   .replace(QLatin1Char(' '), QLatin1Char('-')) +
               QStringLiteral("-%1").arg(i);
        m.apiName = m.id;
        // Doubles from 8,192 up to 262,144 over six models, then starts again.
        m.contextLength = 8192LL << (i % 6);
        m.pricing.known = true;
        m.pricing.prompt = 10 + i % 500;
        m.pricing.completion = 30 + i % 1500;
        out.append(m);
    }
    return out;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    LanguageModelCatalog catalog;
    // The catalog is filled before the timer starts, so the first figure is the list model's work
    // alone.
    catalog.setListedModels(syntheticModels(count), QDateTime::currentDateTimeUtc());
    std::printf("models on offer: %lld\n", qlonglong(catalog.offeredModels().size()));

    LanguageModelListModel list;
    QElapsedTimer t;
    t.start();
    list.setCatalog(&catalog);
    std::printf("list built (sorted, search text made): %.3f ms\n", ms(t));

    // One search as it is typed, each entry a single keystroke longer than the last.
    const QStringList typed = {
        QStringLiteral("c"),       QStringLiteral("cl"),       QStringLiteral("cla"),
        QStringLiteral("clau"),    QStringLiteral("claud"),    QStringLiteral("claude"),
        QStringLiteral("claude "), QStringLiteral("claude a"), QStringLiteral("claude an")};
    constexpr int rounds = 200;
    std::vector<double> times;
    // Nine typed texts and one reset make 10 timings a round, 2,000 in all. Reserving them keeps
    // the vector from growing during the measurement.
    times.reserve(size_t(rounds) * size_t(typed.size() + 1));
    for (int round = 0; round < rounds; ++round) {
        for (const QString &text : typed) {
            t.restart();
            list.setFilterText(text);
            times.push_back(ms(t));
        }
        // The reset puts the full list back, so each round starts from the same state. It is timed
        // as a keystroke too.
        t.restart();
        list.setFilterText(QString());
        times.push_back(ms(t));
    }
    // A separate pass, so that counting rows and printing stay out of the timings.
    for (const QString &text : typed) {
        list.setFilterText(text);
        std::printf("  \"%s\" leaves %d rows\n", qPrintable(text), list.rowCount());
    }
    // Both figures rely on this order: the median is read at index 1,000 of 2,000, the upper of
    // the two middle values, and the worst is the last.
    std::sort(times.begin(), times.end());
    std::printf("per keystroke over %d models (%zu keystrokes): median %.3f ms, worst %.3f ms\n",
                count, times.size(), times[times.size() / 2], times.back());
    return 0;
}

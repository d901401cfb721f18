/*
 * Turns the JSON body into LanguageModel entries. parse() checks the body as a whole (size,
 * syntax, shape, count) and entry() then builds one model from each element with the helpers above
 * it. Trouble is handled at three levels: a bad body fails with a reason, an entry without a
 * usable id is dropped silently, and a bad optional field falls back to a default. Nothing here
 * keeps state between calls, which lets ModelListUpdater run parse() on a pool thread.
 */
#include "chat/ModelListWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace {
// Ids, names and makers are short; anything longer is not a model's.
constexpr int maxIdLength = 200;
// Longer names and descriptions are cut to these lengths, whereas an id that is too long costs the
// entry its place.
constexpr int maxNameLength = 200;
constexpr int maxDescriptionLength = 4000;

// A price as OpenRouter writes it: dollars, as text ("0.0000025") or a number. Negative
// ("-1": the price depends on the route) or unreadable: none.
std::optional<double> dollars(const QJsonValue &value)
{
    double d = 0;
    // Stays false for a missing value, null or any type other than text and number, so those give
    // no price.
    bool ok = false;
    if (value.isString())
        d = value.toString().trimmed().toDouble(&ok);
    else if (value.isDouble()) {
        d = value.toDouble();
        ok = true;
    }
    if (!ok || !std::isfinite(d) || d < 0)
        return std::nullopt;
    return d;
}

// No control characters, no line breaks: names go into one line of the view.
QString oneLine(QString text, int maxLength)
{
    // Done before the removal below so that a line break becomes a space: "A\nB" gives "A B", not
    // "AB".
    text = text.simplified();
    text.removeIf([](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
    return text.left(maxLength);
}

// Accepts 1 to 200 characters of visible ASCII, 0x21 to 0x7e, so a space or an accented letter
// refuses the id. It is refused rather than repaired because it also serves as apiName, and a
// changed id would name a different model.
bool usableId(const QString &id)
{
    if (id.isEmpty() || id.size() > maxIdLength)
        return false;
    for (QChar c : id) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

// A value that is no array gives an empty list, and elements that are not text are skipped.
// Duplicates are found after lowercasing: ["Text", "text", 5] gives ["text"].
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        const QString s = v.toString().trimmed().toLower();
        if (!s.isEmpty() && s.size() <= 64 && !out.contains(s))
            out.append(s);
    }
    return out;
}

// "Anthropic" from "anthropic/claude-3.5-sonnet" when the name does not say it.
QString makerFromId(const QString &id)
{
    QString maker = id.section(QLatin1Char('/'), 0, 0);
    // section() returns the whole id when it has no slash, so equality means no maker is named.
    // The empty test also guards maker[0] below.
    if (maker == id || maker.isEmpty())
        return {};
    maker[0] = maker[0].toUpper();
    return maker;
}

std::optional<LanguageModel> entry(const QJsonObject &o)
{
    LanguageModel m;
    m.id = o.value(QStringLiteral("id")).toString();
    if (!usableId(m.id))
        return std::nullopt;
    m.apiName = m.id;
    // OpenRouter names its entries "Maker: Model".
    const QString name = oneLine(o.value(QStringLiteral("name")).toString(), maxNameLength);
    // Only the first ": " splits: "Acme: Model X: beta" gives the maker "Acme" and the name "Model
    // X: beta". A colon at position 0 would leave an empty maker, so the name then stays whole.
    const qsizetype colon = name.indexOf(QLatin1String(": "));
    if (colon > 0) {
        m.maker = name.left(colon);
        m.displayName = name.mid(colon + 2);
    } else {
        m.maker = makerFromId(m.id);
        m.displayName = name;
    }
    if (m.displayName.isEmpty())
        m.displayName = m.id;
    m.description =
        o.value(QStringLiteral("description")).toString().trimmed().left(maxDescriptionLength);
    const double context = o.value(QStringLiteral("context_length")).toDouble();
    // The range is tested before the cast, since converting a double that does not fit qint64 is
    // undefined. A missing, negative or absurd value becomes 0.
    m.contextLength = std::isfinite(context) && context > 0 && context < 1e12 ? qint64(context) : 0;
    const double output = o.value(QStringLiteral("top_provider"))
                              .toObject()
                              .value(QStringLiteral("max_completion_tokens"))
                              .toDouble();
    m.maxOutputTokens = std::isfinite(output) && output > 0 && output < 1e12 ? qint64(output) : 0;

    const QJsonObject architecture = o.value(QStringLiteral("architecture")).toObject();
    QStringList input = strings(architecture.value(QStringLiteral("input_modalities")));
    if (input.isEmpty()) {
        // Older lists say "text+image->text" instead.
        const QString modality = architecture.value(QStringLiteral("modality")).toString();
        // Takes the part before the arrow: "text+image->text" gives "text" and "image".
        input =
            modality.section(QLatin1String("->"), 0, 0).split(QLatin1Char('+'), Qt::SkipEmptyParts);
    }
    // With neither field present, the modalities LanguageModel starts with are kept.
    if (!input.isEmpty())
        m.inputModalities = input;

    m.supportedParameters = strings(o.value(QStringLiteral("supported_parameters")));
    m.supportsTemperature = LanguageModel::takesTemperature(m.supportedParameters);

    const QJsonObject p = o.value(QStringLiteral("pricing")).toObject();
    const auto prompt = dollars(p.value(QStringLiteral("prompt")));
    const auto completion = dollars(p.value(QStringLiteral("completion")));
    // Both token prices are required; with one missing or "-1" the pricing stays not known. A
    // price of "0" is a price, so a free model counts as known.
    if (prompt && completion) {
        // Dollars per token to cents per million tokens; dollars to cents.
        m.pricing.known = true;
        // A factor of 100 for cents times 1,000,000 tokens: "0.0000025" becomes 250 cents per
        // million.
        m.pricing.prompt = *prompt * 1e8;
        m.pricing.completion = *completion * 1e8;
        // Charged per request, not per token, hence the factor of 100 alone; a missing price
        // counts as 0.
        m.pricing.request = dollars(p.value(QStringLiteral("request"))).value_or(0) * 100;
        m.pricing.image = dollars(p.value(QStringLiteral("image"))).value_or(0) * 100;
        m.pricing.webSearch = dollars(p.value(QStringLiteral("web_search"))).value_or(0) * 100;
    }
    return m;
}
} // namespace

namespace ModelListWire {

std::optional<QList<LanguageModel>> parse(const QByteArray &body, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QList<LanguageModel>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Tested before parsing, so an oversized body costs no JSON work. The shift rounds down to
    // whole MB.
    if (body.size() > maxBytes)
        return fail(QStringLiteral("the list is too large (%1 MB)").arg(body.size() >> 20));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(
            QStringLiteral("the list is not valid JSON (%1)").arg(parseError.errorString()));
    // A top-level array or an error object also ends up here, as object() or value() then yields
    // nothing that is an array.
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isArray())
        return fail(QStringLiteral("the answer holds no list of models"));
    const QJsonArray entries = data.toArray();
    if (entries.size() > maxModels)
        return fail(QStringLiteral("the list is too long (%1 models)").arg(entries.size()));
    QList<LanguageModel> models;
    models.reserve(entries.size());
    QSet<QString> seen;
    for (const QJsonValue &value : entries) {
        std::optional<LanguageModel> m = entry(value.toObject());
        // The first of several entries with one id wins, so ids in the result are unique.
        if (m && !seen.contains(m->id)) {
            // The id is recorded before the move below, which may leave m->id empty.
            seen.insert(m->id);
            models.append(std::move(*m));
        }
    }
    // Treated as a failure so that the caller keeps its present list instead of replacing it with
    // an empty one.
    if (models.isEmpty())
        return fail(QStringLiteral("the list holds no usable model"));
    return models;
}

} // namespace ModelListWire

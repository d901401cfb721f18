/*
 * Answers which models an assistant can use, from one of three lists: a server's names, the
 * fetched list or the built-in table. source() works out which list rules from which ones are
 * filled, so the setters switch it just by storing a list. model(), defaultModel() and
 * titleModel() look entries up through find() and decide what stands in when it gives none.
 * m_listed and m_listedIndex must change together, because positions from the index are used on
 * the list. The fetched list is kept on disk as JSON, and one read back enters through the same
 * setter as a new one.
 */
#include "core/LanguageModelCatalog.h"

#include "core/CoreLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
const QList<LanguageModel> &builtInList()
{
    using L = QStringList;
    // Each row fills LanguageModel's members by position, up to bestFor, so a field added or moved
    // there shifts these values. Row order matters too: defaultModel() takes the first row and
    // titleModel() the third.
    static const QList<LanguageModel> list = {
        {"gpt4o", "GPT-4o", "openai/gpt-4o", true,
         "The smartest AI assistant available. It can understand images, write code, solve "
         "complex problems, and help with creative projects. Think of it as having a brilliant "
         "expert friend who knows about everything.",
         L{"Complex reasoning", "Code generation", "Image analysis", "Creative writing",
           "Research"}},
        {"gpt41", "GPT-4.1", "openai/gpt-4.1", true,
         "A reliable and smart AI that's great for everyday tasks. It responds quickly and "
         "handles most questions well. Perfect for general conversations and getting things "
         "done.",
         L{"General conversations", "Analysis", "Problem solving", "Content creation",
           "Programming"}},
        {"gpt4o-mini", "GPT-4o Mini", "openai/gpt-4o-mini", true,
         "A fast and affordable AI that's perfect for simple tasks. It gives quick answers to "
         "everyday questions and is great for casual conversations. Costs less to use than the "
         "bigger models.",
         L{"Quick responses", "Simple questions", "Basic coding", "Summarization", "Casual chat"}},
        {"gpt4-turbo", "GPT-4 Turbo", "openai/gpt-4-turbo", true,
         "A powerful AI that works really fast. It can handle big documents, long "
         "conversations, and detailed work without slowing down. Great when you need thorough "
         "help quickly.",
         L{"Large documents", "Detailed analysis", "Complex coding", "Research tasks",
           "Long conversations"}},
        {"gpt4.5-preview", "GPT-4.5 Preview", "openai/gpt-4.5-preview", true,
         "A newer and smarter version of GPT-4 that's still being tested. It gives better "
         "answers, understands questions more clearly, and is especially good at helping with "
         "tricky problems. Think of it as the latest upgrade that's even more helpful.",
         L{"Advanced reasoning", "Complex coding", "Technical analysis", "Research tasks",
           "Creative projects"}},
        {"o1", "GPT-o1", "openai/o1", false,
         "A special AI that takes time to think deeply before answering. It's like having a "
         "brilliant scientist who carefully works through difficult problems step by step. Best "
         "for really hard questions.",
         L{"Complex math", "Scientific reasoning", "Logic puzzles", "Research problems",
           "Deep analysis"}},
        {"o1-mini", "GPT-o1 Mini", "openai/o1-mini", false,
         "A smaller version of the thinking AI that's great for programming and math problems. "
         "It still thinks carefully but costs less to use. Perfect for technical questions and "
         "homework help.",
         L{"Programming challenges", "Math problems", "Code debugging", "Technical analysis",
           "STEM questions"}},
    };
    return list;
}

// What is known of the built-in models besides their texts: all are OpenAI's; all but o1-mini
// read images; o1 and o1-mini reason and take no temperature.
QList<LanguageModel> describedBuiltIns()
{
    QList<LanguageModel> list = builtInList();
    for (LanguageModel &m : list) {
        m.maker = QStringLiteral("OpenAI");
        const bool reasoning = !m.supportsTemperature;
        // o1-mini reasons too but falls through to the last 128000; only o1 gets 200000.
        m.contextLength = m.id == QLatin1String("gpt41")                  ? 1047576
                          : m.id == QLatin1String("gpt4.5-preview")       ? 128000
                          : reasoning && m.id != QLatin1String("o1-mini") ? 200000
                                                                          : 128000;
        if (m.id != QLatin1String("o1-mini"))
            m.inputModalities = {QStringLiteral("text"), QStringLiteral("image")};
        // Kept in line with supportsTemperature: takesTemperature() gives false for a list with
        // "reasoning" alone and true for the other one.
        m.supportedParameters =
            reasoning ? QStringList{QStringLiteral("reasoning")}
                      : QStringList{QStringLiteral("temperature"), QStringLiteral("tools")};
    }
    return list;
}

// Written into each encoded list; decodeList() takes 1 up to this number, so a program that knows
// 1 refuses a list marked 2.
constexpr int listFormat = 1;
const QString defaultApiName = QStringLiteral("openai/gpt-4o");
const QString titleApiName = QStringLiteral("openai/gpt-4o-mini");

QString withoutOnline(QString apiName)
{
    if (apiName.endsWith(QLatin1String(":online")))
        apiName.chop(7);
    return apiName;
}

QString dollars(double cents)
{
    // 250 cents give "$2.50", 7.5 give "$0.075" and 0.5 give "$0.0050"; zero is kept at two
    // decimals, "$0.00".
    const double d = cents / 100.0;
    // Two decimals for everyday prices, more where two would show nothing.
    return QStringLiteral("$") + QString::number(d, 'f',
                                                 d >= 0.1 || d == 0 ? 2
                                                 : d >= 0.01        ? 3
                                                                    : 4);
}
} // namespace

QString LanguageModel::priceText() const
{
    if (!pricing.known)
        return {};
    if (pricing.prompt == 0 && pricing.completion == 0 && pricing.request == 0)
        return QStringLiteral("Free");
    return QStringLiteral("%1 in · %2 out per 1M tokens")
        .arg(dollars(pricing.prompt), dollars(pricing.completion));
}

QString LanguageModel::contextText() const
{
    if (contextLength <= 0)
        return {};
    // Three significant digits: 1047576 gives "1.05M context" and 2000000 gives "2M context", as
    // 'g' drops trailing zeros.
    if (contextLength >= 1000000)
        return QStringLiteral("%1M context")
            .arg(QString::number(double(contextLength) / 1000000.0, 'g', 3));
    if (contextLength >= 1000)
        return QStringLiteral("%1K context").arg(qRound64(double(contextLength) / 1000.0));
    return QStringLiteral("%1 context").arg(contextLength);
}

LanguageModelCatalog::LanguageModelCatalog(QObject *parent) : QObject(parent) {}

const QList<LanguageModel> &LanguageModelCatalog::builtInModels()
{
    static const QList<LanguageModel> list = describedBuiltIns();
    return list;
}

const LanguageModelCatalog &LanguageModelCatalog::builtIn()
{
    static const LanguageModelCatalog catalog;
    return catalog;
}

LanguageModelCatalog::Source LanguageModelCatalog::source() const
{
    // The fetched list stays stored while a server's names are in place, so clearing those names
    // brings it back at once.
    return !m_serverModels.isEmpty() ? Source::Server
           : !m_listed.isEmpty()     ? Source::Listed
                                     : Source::BuiltIn;
}

QList<LanguageModel> LanguageModelCatalog::offeredModels() const
{
    // Never yields an empty list, since a source is chosen only when its list has entries;
    // defaultModel() relies on this for at(0).
    switch (source()) {
    case Source::Server:
        return m_serverModels;
    case Source::Listed:
        return m_listed;
    case Source::BuiltIn:
        break;
    }
    return builtInModels();
}

const LanguageModel *LanguageModelCatalog::find(const QString &id) const
{
    // The pointer leads into the catalog's own list and may dangle after the next setter call, so
    // callers copy the entry at once.
    switch (source()) {
    case Source::Server:
        for (const LanguageModel &m : m_serverModels) {
            if (m.id == id)
                return &m;
        }
        return nullptr;
    case Source::Listed: {
        const auto at = m_listedIndex.constFind(id);
        return at == m_listedIndex.cend() ? nullptr : &m_listed.at(*at);
    }
    case Source::BuiltIn:
        break;
    }
    for (const LanguageModel &m : builtInModels()) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

LanguageModel LanguageModelCatalog::defaultModel() const
{
    // In the fetched list the ids are API names, so the search goes by one. The built-in table has
    // GPT-4o in front, and a server's first name is taken without a search.
    if (source() == Source::Listed) {
        if (const LanguageModel *m = find(defaultApiName))
            return *m;
    }
    return offeredModels().at(0);
}

LanguageModel LanguageModelCatalog::titleModel() const
{
    switch (source()) {
    case Source::Server:
        return m_serverModels.at(0);
    case Source::Listed: {
        if (const LanguageModel *m = find(titleApiName))
            return *m;
        // The cheapest model that is priced and not free (free ones are rate limited).
        const LanguageModel *cheapest = nullptr;
        // Prompt and completion prices are simply added: 15 + 60 makes 75 and beats 250 + 1000.
        // Models with a fee per request are passed over, and of equal sums the earlier entry
        // stays.
        for (const LanguageModel &m : m_listed) {
            const double cost = m.pricing.prompt + m.pricing.completion;
            if (m.pricing.known && cost > 0 && m.pricing.request == 0 &&
                (!cheapest || cost < cheapest->pricing.prompt + cheapest->pricing.completion))
                cheapest = &m;
        }
        return cheapest ? *cheapest : defaultModel();
    }
    case Source::BuiltIn:
        break;
    }
    // Position 2 is the "gpt4o-mini" row, so moving rows in builtInList() changes which model this
    // is.
    return builtInModels().at(2);
}

LanguageModel LanguageModelCatalog::model(const QString &id) const
{
    if (const LanguageModel *m = find(id))
        return *m;
    // Past this point the fetched list is in force and lacks this id; with the other sources an
    // unmatched id quietly becomes the default.
    if (id.isEmpty() || source() != Source::Listed)
        return defaultModel();
    // A built-in id stands for its entry of the list.
    const LanguageModel *builtInEntry = nullptr;
    for (const LanguageModel &m : builtInModels()) {
        if (m.id == id)
            builtInEntry = &m;
    }
    // "gpt4o" is not an id of the list, but its apiName "openai/gpt-4o" is; the entry returned
    // then carries the list's id, not the one asked for.
    if (builtInEntry) {
        if (const LanguageModel *m = find(builtInEntry->apiName))
            return *m;
    }
    // Named as it was, and not sent anywhere.
    LanguageModel gone = builtInEntry ? *builtInEntry : LanguageModel{};
    // With no built-in entry the id is all that is known, so it serves as the name too; a built-in
    // one keeps its own display name and maker.
    if (!builtInEntry) {
        gone.id = gone.apiName = gone.displayName = id;
        gone.maker.clear();
    }
    gone.description = QStringLiteral("This model is no longer offered.");
    gone.bestFor.clear();
    gone.offered = false;
    return gone;
}

std::optional<ModelPricing> LanguageModelCatalog::pricing(const QString &apiName) const
{
    // Only the list carries prices; its entries are named by their apiName.
    const auto at = m_listedIndex.constFind(withoutOnline(apiName));
    // source() is not asked: the fetched list goes on giving prices while a server's models are on
    // offer. An entry without prices gives none, the same as a missing one.
    if (at == m_listedIndex.cend() || !m_listed.at(*at).pricing.known)
        return std::nullopt;
    return m_listed.at(*at).pricing;
}

void LanguageModelCatalog::setListedModels(const QList<LanguageModel> &models,
                                           const QDateTime &listedAt)
{
    if (models.isEmpty())
        return;
    // Stored before the comparison, so an unchanged list still renews its time without emitting
    // changed().
    m_listedAt = listedAt;
    if (models == m_listed)
        return;
    m_listed = models;
    // Rebuilt from nothing, as old positions mean nothing in the new list. Should an id occur
    // twice, insert() replaces the first position and the later entry is found.
    m_listedIndex.clear();
    m_listedIndex.reserve(models.size());
    for (qsizetype i = 0; i < models.size(); ++i)
        m_listedIndex.insert(models.at(i).id, i);
    qCDebug(lcCore) << "OpenRouter's list:" << models.size() << "models";
    // Comes last, so a slot called directly finds the list and its index already matching.
    emit changed();
}

void LanguageModelCatalog::setServerModels(const QStringList &names)
{
    QList<LanguageModel> models;
    for (const QString &name : names) {
        // A server's model is known by the name it gives; what it is for is not known here.
        if (!name.isEmpty()) {
            // What is not set keeps its default: prices unknown, context length 0 and a
            // temperature accepted, so priceText() and contextText() come out empty.
            LanguageModel m;
            m.id = m.displayName = m.apiName = name;
            m.description = QStringLiteral("A model your own server offers.");
            models.append(m);
        }
    }
    // Empty names are gone by now, so a list of nothing but empty names counts as none and gives
    // up the server's place. The same names again emit nothing.
    if (models == m_serverModels)
        return;
    m_serverModels = models;
    qCDebug(lcCore) << "models on offer:" << (models.isEmpty() ? "OpenRouter's" : "the server's")
                    << offeredModels().size();
    emit changed();
}

QStringList LanguageModelCatalog::serverModels() const
{
    QStringList names;
    for (const LanguageModel &m : m_serverModels)
        names.append(m.apiName);
    return names;
}

QByteArray LanguageModelCatalog::encodeList(const QList<LanguageModel> &models,
                                            const QDateTime &listedAt)
{
    QJsonArray entries;
    for (const LanguageModel &m : models) {
        // apiName and supportsTemperature are left out because decodeList() derives them from the
        // id and the parameters; bestFor and offered are not kept either. Numbers go as doubles,
        // exact up to 2^53.
        QJsonObject entry{
            {QStringLiteral("id"), m.id},
            {QStringLiteral("name"), m.displayName},
            {QStringLiteral("maker"), m.maker},
            {QStringLiteral("description"), m.description},
            {QStringLiteral("contextLength"), double(m.contextLength)},
            {QStringLiteral("maxOutput"), double(m.maxOutputTokens)},
            {QStringLiteral("input"), QJsonArray::fromStringList(m.inputModalities)},
            {QStringLiteral("parameters"), QJsonArray::fromStringList(m.supportedParameters)},
        };
        // The key is there only when prices are known: a free model writes an object of zeros and
        // an unpriced one writes none, which is how decodeList() tells them apart.
        if (m.pricing.known)
            entry.insert(QStringLiteral("pricing"),
                         QJsonObject{{QStringLiteral("prompt"), m.pricing.prompt},
                                     {QStringLiteral("completion"), m.pricing.completion},
                                     {QStringLiteral("request"), m.pricing.request},
                                     {QStringLiteral("image"), m.pricing.image},
                                     {QStringLiteral("webSearch"), m.pricing.webSearch}});
        entries.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), listFormat},
                                     {QStringLiteral("listedAt"),
                                      listedAt.toUTC().toString(Qt::ISODateWithMs)},
                                     {QStringLiteral("models"), entries}})
        .toJson(QJsonDocument::Compact);
}

std::optional<QList<LanguageModel>>
LanguageModelCatalog::decodeList(const QByteArray &data, QDateTime *listedAt, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QList<LanguageModel>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (!doc.isObject())
        return fail(QStringLiteral("not a list of models (%1)").arg(parseError.errorString()));
    const QJsonObject root = doc.object();
    // toInt() gives 0 when the value is missing or not a number, so such a document fails the
    // second check rather than the first.
    const int format = root.value(QStringLiteral("format")).toInt();
    if (format > listFormat)
        return fail(QStringLiteral("written by a newer Tavix (format %1)").arg(format));
    if (format < 1)
        return fail(QStringLiteral("not a list of models"));
    QList<LanguageModel> models;
    for (const QJsonValue &value : root.value(QStringLiteral("models")).toArray()) {
        const QJsonObject o = value.toObject();
        LanguageModel m;
        m.id = m.apiName = o.value(QStringLiteral("id")).toString();
        // A value that is no object becomes an empty one and so has no id; a bad entry is skipped
        // while the rest of the list is kept.
        if (m.id.isEmpty())
            continue;
        m.displayName = o.value(QStringLiteral("name")).toString(m.id);
        m.maker = o.value(QStringLiteral("maker")).toString();
        m.description = o.value(QStringLiteral("description")).toString();
        m.contextLength = qint64(o.value(QStringLiteral("contextLength")).toDouble());
        m.maxOutputTokens =
            std::max<qint64>(qint64(o.value(QStringLiteral("maxOutput")).toDouble()), 0);
        // A new LanguageModel starts with "text"; without this, a stored "text", "image" would
        // come back as "text", "text", "image".
        m.inputModalities.clear();
        for (const QJsonValue &v : o.value(QStringLiteral("input")).toArray())
            m.inputModalities.append(v.toString());
        for (const QJsonValue &v : o.value(QStringLiteral("parameters")).toArray())
            m.supportedParameters.append(v.toString());
        m.supportsTemperature = LanguageModel::takesTemperature(m.supportedParameters);
        const QJsonObject p = o.value(QStringLiteral("pricing")).toObject();
        if (!p.isEmpty()) {
            m.pricing.known = true;
            m.pricing.prompt = p.value(QStringLiteral("prompt")).toDouble();
            m.pricing.completion = p.value(QStringLiteral("completion")).toDouble();
            m.pricing.request = p.value(QStringLiteral("request")).toDouble();
            m.pricing.image = p.value(QStringLiteral("image")).toDouble();
            m.pricing.webSearch = p.value(QStringLiteral("webSearch")).toDouble();
        }
        models.append(m);
    }
    if (models.isEmpty())
        return fail(QStringLiteral("the list holds no model"));
    // Touched only on success; a missing or unreadable time gives an invalid QDateTime and the
    // models still count.
    if (listedAt)
        *listedAt = QDateTime::fromString(root.value(QStringLiteral("listedAt")).toString(),
                                          Qt::ISODateWithMs);
    return models;
}

bool LanguageModelCatalog::writeList(const QString &path, QString *error) const
{
    if (m_listed.isEmpty())
        return true;
    QSaveFile file(path);
    // QSaveFile writes beside the target and replaces it in commit(), so a failure in an earlier
    // step leaves the old file whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeList(m_listed, m_listedAt)) < 0 ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool LanguageModelCatalog::readList(const QString &path, QString *error)
{
    QFile file(path);
    // There is no file before the first list is written, so this counts as success and `error`
    // stays untouched.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QDateTime listedAt;
    const auto models = decodeList(file.readAll(), &listedAt, error);
    if (!models)
        return false;
    setListedModels(*models, listedAt);
    return true;
}

/*
 * Walks the XML once with a pull reader and builds the map through two functions that call each
 * other: readDict for key and value pairs, readValue for a single value. Each leaves the reader at
 * the end tag of its element, which the next readNextStartElement relies on. One bad value makes
 * the whole parse fail, so callers get no partial result.
 */
#include "account/PropertyList.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// Bounds the recursion. Values of the top dictionary have depth 1, so depth 16 is still read and
// 17 is refused.
constexpr int kMaxDepth = 16;

std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth);

std::optional<QVariantMap> readDict(QXmlStreamReader &xml, int depth)
{
    QVariantMap map;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key"))
            return std::nullopt;
        const QString key = xml.readElementText();
        // A key directly before the closing tag has no value and fails here. When a key occurs
        // twice, the later value wins.
        if (!xml.readNextStartElement())
            return std::nullopt;
        auto value = readValue(xml, depth + 1);
        if (!value)
            return std::nullopt;
        map.insert(key, *value);
    }
    // The loop ends at the closing tag and also on broken XML, so the error state decides.
    if (xml.hasError())
        return std::nullopt;
    return map;
}

std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    const auto name = xml.name();
    if (name == QLatin1String("string"))
        return QVariant(xml.readElementText());
    if (name == QLatin1String("integer")) {
        bool ok = false;
        const qint64 v = xml.readElementText().trimmed().toLongLong(&ok);
        // Empty text, stray characters and values beyond 64 bits clear `ok` and are refused.
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        bool ok = false;
        const double v = xml.readElementText().trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool v = name == QLatin1String("true");
        // Moves to the end tag, as readElementText does for the other simple values.
        xml.skipCurrentElement();
        return QVariant(v);
    }
    if (name == QLatin1String("dict")) {
        // Depth is passed unchanged because readDict adds one for each value.
        auto map = readDict(xml, depth);
        return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
    }
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            auto v = readValue(xml, depth + 1);
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        if (xml.hasError())
            return std::nullopt;
        return QVariant(list);
    }
    return std::nullopt;
}

} // namespace

namespace PropertyList {

std::optional<QVariantMap> parse(const QByteArray &data, QString *error)
{
    QXmlStreamReader xml(data);
    std::optional<QVariantMap> result;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("plist") &&
        xml.readNextStartElement() && xml.name() == QLatin1String("dict"))
        result = readDict(xml, 0);
    if (!result || xml.hasError()) {
        // Well-formed XML with an unsupported value gets the fixed message, since the parser
        // itself reports nothing.
        if (error)
            *error = xml.hasError() ? xml.errorString()
                                    : QStringLiteral("not a property list with a dictionary");
        return std::nullopt;
    }
    return result;
}

std::optional<QVariantMap> readFile(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > maxFileBytes) {
        if (error)
            *error = QStringLiteral("file too large");
        return std::nullopt;
    }
    // The read is capped as well, so a file that grows after the size check stays within the
    // limit.
    return parse(file.read(maxFileBytes), error);
}

} // namespace PropertyList

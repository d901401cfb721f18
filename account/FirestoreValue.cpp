/*
 * Converts between QVariant values and Firestore's typed JSON, where each value is an object with
 * one key naming its type. encode and encodeFields call each other to walk nested maps, and decode
 * and decodeFields do the same on the way back. The depth passed along the decoding side bounds
 * the recursion on nested input. A value that cannot be decoded is left out of its map or list,
 * and the rest is still read.
 */
#include "account/FirestoreValue.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {
// A list costs one level and a map two, since decode and decodeFields each add one. Fields read
// from depth 0 are decoded at 1, those of a map inside at 3, and so on up to 19; a map found at 19
// reads as empty.
constexpr int kMaxDepth = 20;
}

namespace FirestoreValue {

// Tests the stored type, not convertibility: the text "5" and a bool would both pass QVariant's
// own conversion to a number, but are refused here.
bool isNumber(const QVariant &value)
{
    const int t = value.typeId();
    return t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::LongLong ||
           t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong;
}

QJsonObject encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{QStringLiteral("booleanValue"), value.toBool()}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Integers travel as decimal text because a JSON number read as a double is exact only up
        // to 2^53.
        return {{QStringLiteral("integerValue"), QString::number(value.toLongLong())}};
    case QMetaType::Double:
    case QMetaType::Float:
        return {{QStringLiteral("doubleValue"), value.toDouble()}};
    case QMetaType::QString:
        return {{QStringLiteral("stringValue"), value.toString()}};
    case QMetaType::QByteArray:
        return {
            {QStringLiteral("bytesValue"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantMap:
        return {{QStringLiteral("mapValue"),
                 QJsonObject{{QStringLiteral("fields"), encodeFields(value.toMap())}}}};
    case QMetaType::QVariantList: {
        QJsonArray values;
        for (const QVariant &v : value.toList())
            values.append(encode(v));
        return {{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), values}}}};
    }
    default:
        // An invalid QVariant and a type without a case above both become null, so the kind of
        // such a value is lost.
        return {{QStringLiteral("nullValue"), QJsonValue::Null}};
    }
}

QJsonObject encodeFields(const QVariantMap &fields)
{
    QJsonObject out;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.insert(it.key(), encode(it.value()));
    return out;
}

std::optional<QVariant> decode(const QJsonObject &value, int depth)
{
    // Exactly one key is required, which also makes the begin() calls below valid: an empty object
    // stops here.
    if (depth > kMaxDepth || value.size() != 1)
        return std::nullopt;
    const QString kind = value.begin().key();
    const QJsonValue v = value.begin().value();
    if (kind == QLatin1String("nullValue"))
        return QVariant();
    if (kind == QLatin1String("booleanValue") && v.isBool())
        return QVariant(v.toBool());
    if (kind == QLatin1String("integerValue")) {
        bool ok = false;
        // The text "5" gives 5, while "5x" leaves ok false and reads as none. A plain JSON number
        // is accepted too.
        const qint64 n = v.isString() ? v.toString().toLongLong(&ok) : 0;
        if (v.isDouble())
            return QVariant(qint64(v.toDouble()));
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (kind == QLatin1String("doubleValue")) {
        if (v.isDouble())
            return QVariant(v.toDouble());
        // Firestore writes the special values as text.
        if (v.isString()) {
            bool ok = false;
            const double d = v.toString().toDouble(&ok);
            if (ok)
                return QVariant(d);
        }
        return std::nullopt;
    }
    // Timestamps and references become plain strings, so encoding the result again writes a
    // stringValue.
    if ((kind == QLatin1String("stringValue") || kind == QLatin1String("timestampValue") ||
         kind == QLatin1String("referenceValue")) &&
        v.isString())
        return QVariant(v.toString());
    if (kind == QLatin1String("bytesValue") && v.isString()) {
        const auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1());
        return bytes ? std::optional<QVariant>(QVariant(*bytes)) : std::nullopt;
    }
    if (kind == QLatin1String("mapValue") && v.isObject())
        return QVariant(
            decodeFields(v.toObject().value(QLatin1String("fields")).toObject(), depth + 1));
    if (kind == QLatin1String("arrayValue") && v.isObject()) {
        QVariantList list;
        for (const QJsonValue &item : v.toObject().value(QLatin1String("values")).toArray()) {
            // A refused item is skipped, so the list can come out shorter and later items move up.
            if (auto d = decode(item.toObject(), depth + 1))
                list.append(*d);
        }
        return QVariant(list);
    }
    return std::nullopt;
}

QVariantMap decodeFields(const QJsonObject &fields, int depth)
{
    QVariantMap out;
    if (depth > kMaxDepth)
        return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (auto v = decode(it.value().toObject(), depth + 1))
            out.insert(it.key(), *v);
    }
    return out;
}

} // namespace FirestoreValue

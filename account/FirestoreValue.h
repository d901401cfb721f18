#pragma once

#include <QJsonObject>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Firestore's typed JSON values ({"integerValue": "5"}, {"doubleValue": 1.5}, ...), used on
// the wire and inside the local store so both backends keep the same types.
namespace FirestoreValue {
QJsonObject encode(const QVariant &value);
QJsonObject encodeFields(const QVariantMap &fields);
// Unknown or malformed values read as none; nesting deeper than a fixed limit is refused.
std::optional<QVariant> decode(const QJsonObject &value, int depth = 0);
QVariantMap decodeFields(const QJsonObject &fields, int depth = 0);
// True for the two number types a field can hold.
bool isNumber(const QVariant &value);
} // namespace FirestoreValue

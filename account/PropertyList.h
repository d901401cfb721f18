#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Reads the top-level dictionary of an XML property list: text, numbers, booleans and
// nested dictionaries and arrays up to a fixed depth. Anything else is refused.
namespace PropertyList {
constexpr qint64 maxFileBytes = 1024 * 1024;
std::optional<QVariantMap> parse(const QByteArray &xml, QString *error = nullptr);
std::optional<QVariantMap> readFile(const QString &fileName, QString *error = nullptr);
} // namespace PropertyList

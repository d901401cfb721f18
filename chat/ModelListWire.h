#pragma once

#include "core/LanguageModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// OpenRouter's public list of models (GET /api/v1/models), read into catalog entries. The
// list comes from outside: every field is checked, an entry without a usable id is left
// out, and a list too large to be real is refused whole.
namespace ModelListWire {
// A body larger than this, or with more entries, is not read.
inline constexpr qint64 maxBytes = 8 * 1024 * 1024;
inline constexpr int maxModels = 4000;

// The entries in the list's order; none, with the reason, for a body that is no list or
// holds no usable entry.
std::optional<QList<LanguageModel>> parse(const QByteArray &body, QString *error);
} // namespace ModelListWire

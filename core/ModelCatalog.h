#pragma once

#include "core/AIModel.h"

#include <QList>

// The fixed list of models an assistant can use.
namespace ModelCatalog {
// Every entry, in display order; built once on first use.
const QList<AIModel> &allModels();
// The "gpt4o" entry.
const AIModel &defaultModel();
// The entry titles are requested from ("gpt4o-mini").
const AIModel &titleModel();
// First entry whose id matches, else the default entry.
const AIModel &model(const QString &id);
} // namespace ModelCatalog

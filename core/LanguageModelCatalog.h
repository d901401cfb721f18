#pragma once

#include "core/LanguageModel.h"

#include <QList>

#include <QObject>
#include <QStringList>

// The models an assistant can use: the fixed built-in list, or, when the user points the app
// at a server of their own, the models that server lists. Callable from any thread.
namespace LanguageModelCatalog {
// Every built-in entry, in display order; built once on first use.
const QList<LanguageModel> &allModels();
// The models on offer: the server's when it listed any, else the built-in ones.
QList<LanguageModel> offeredModels();
// The first model on offer ("gpt4o" for the built-in list).
LanguageModel defaultModel();
// The entry titles are requested from: "gpt4o-mini", or the server's first model.
LanguageModel titleModel();
// First entry on offer whose id matches, else the default entry.
LanguageModel model(const QString &id);

// Offers these model names of a server instead of the built-in list; none restores it.
void setServerModels(const QStringList &names);
QStringList serverModels();

// Tells when the models on offer change.
class Notifier : public QObject {
    Q_OBJECT
signals:
    void changed();
};
Notifier *notifier();
} // namespace LanguageModelCatalog

#pragma once

#include "core/LanguageModel.h"

#include <QList>
#include <QObject>
#include <QStringList>

// The language-model catalog: the models an assistant can use. They are the built-in ones, or,
// when the user points the app at a server of their own, the models that server lists. The app
// makes one catalog and hands it to those who use it (the record store, the chat client, the
// connection settings); it lives on the main thread.
class LanguageModelCatalog : public QObject {
    Q_OBJECT
public:
    explicit LanguageModelCatalog(QObject *parent = nullptr);

    // Every built-in entry, in display order: a constant.
    static const QList<LanguageModel> &builtInModels();
    // A catalog of the built-in models alone, which nothing changes: for records outside a
    // store and parts used without the app's catalog (tests, benchmarks).
    static const LanguageModelCatalog &builtIn();

    // The models on offer: the server's when it listed any, else the built-in ones.
    QList<LanguageModel> offeredModels() const;
    // The first model on offer ("gpt4o" for the built-in list).
    LanguageModel defaultModel() const;
    // The entry titles are requested from: "gpt4o-mini", or the server's first model.
    LanguageModel titleModel() const;
    // First entry on offer whose id matches, else the default entry.
    LanguageModel model(const QString &id) const;

    // Offers these model names of a server instead of the built-in list; none restores it.
    void setServerModels(const QStringList &names);
    QStringList serverModels() const;

signals:
    // The models on offer changed.
    void changed();

private:
    QList<LanguageModel> m_serverModels;
};

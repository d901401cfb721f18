#pragma once

#include "core/LanguageModel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

// The language-model catalog: the models an assistant can use. On OpenRouter they are
// OpenRouter's list, as last fetched (kept on disk between runs), or the built-in ones before
// any list was fetched; when the user points the app at a server of their own, the models
// that server lists. The app makes one catalog and hands it to those who use it (the record
// store, the chat client, the meter, the connection settings); it lives on the main thread.
class LanguageModelCatalog : public QObject {
    Q_OBJECT
public:
    enum class Source { BuiltIn, Listed, Server };

    explicit LanguageModelCatalog(QObject *parent = nullptr);

    // Every built-in entry, in display order: a constant.
    static const QList<LanguageModel> &builtInModels();
    // A catalog of the built-in models alone, which nothing changes: for records outside a
    // store and parts used without the app's catalog (tests, benchmarks).
    static const LanguageModelCatalog &builtIn();

    Source source() const;
    // The models on offer: the server's when it listed any, else OpenRouter's list when one
    // was fetched, else the built-in ones.
    QList<LanguageModel> offeredModels() const;
    // The model a chat without an assistant uses: GPT-4o where it is on offer, else the first.
    LanguageModel defaultModel() const;
    // The model titles are asked of: GPT-4o Mini where it is on offer, else the cheapest
    // priced model of the list, else the server's first.
    LanguageModel titleModel() const;
    // The entry for an assistant's stored id. A built-in id ("gpt4o") finds its entry of
    // OpenRouter's list ("openai/gpt-4o"). An id the list no longer holds yields an entry
    // that is not `offered`, under the name it had; on a server of one's own, and for an
    // empty id, the default entry.
    LanguageModel model(const QString &id) const;
    // The prices of the model a request went to (its apiName, ":online" or not), from the
    // entry on offer or the list; none when neither gives prices.
    std::optional<ModelPricing> pricing(const QString &apiName) const;

    // OpenRouter's list; an empty one is ignored (the last good list stays).
    void setListedModels(const QList<LanguageModel> &models, const QDateTime &listedAt);
    QList<LanguageModel> listedModels() const { return m_listed; }
    QDateTime listedAt() const { return m_listedAt; }

    // Offers these model names of a server instead; none goes back to OpenRouter's models.
    void setServerModels(const QStringList &names);
    QStringList serverModels() const;

    // The list kept on disk between runs: written whole (never half), read back at start.
    // A file that is missing, damaged or of a newer format leaves the catalog as it is.
    bool writeList(const QString &path, QString *error = nullptr) const;
    bool readList(const QString &path, QString *error = nullptr);
    static QByteArray encodeList(const QList<LanguageModel> &models, const QDateTime &listedAt);
    static std::optional<QList<LanguageModel>> decodeList(const QByteArray &data,
                                                          QDateTime *listedAt, QString *error);

signals:
    // The models on offer changed.
    void changed();

private:
    const LanguageModel *find(const QString &id) const;

    QList<LanguageModel> m_listed;
    QHash<QString, qsizetype> m_listedIndex; // id → position in m_listed
    QDateTime m_listedAt;
    QList<LanguageModel> m_serverModels;
};

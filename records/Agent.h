#pragma once

#include "core/LanguageModel.h"
#include "records/Record.h"

#include <QList>

class AiChat;

// An assistant: a named persona fixing model, temperature and system prompt.
class Agent : public Record {
    Q_OBJECT
    Q_MOC_INCLUDE("records/AiChat.h")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString modelId READ modelId WRITE setModelId NOTIFY modelIdChanged)
    Q_PROPERTY(LanguageModel model READ model NOTIFY modelChanged)
    Q_PROPERTY(double temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(QString systemPromt READ systemPromt WRITE setSystemPromt NOTIFY systemPromtChanged)
    // The most tokens one answer may take (the request's max_tokens); 0: the model's default
    // (LanguageModel::defaultMaxTokens).
    Q_PROPERTY(qint64 maxTokens READ maxTokens WRITE setMaxTokens NOTIFY maxTokensChanged)
    Q_PROPERTY(bool isDefault READ isDefault WRITE setIsDefault NOTIFY isDefaultChanged)
    Q_PROPERTY(qint64 isDefaultInt READ isDefaultInt NOTIFY isDefaultChanged)
public:
    explicit Agent(QObject *parent = nullptr);
    Agent(const QString &name, const LanguageModel &model, const QString &systemPromt);

    static constexpr Kind staticKind = Kind::Agent;
    Kind kind() const override { return staticKind; }

    QString name() const { return m_name; }
    void setName(const QString &value);
    QString modelId() const { return m_modelId; }
    void setModelId(const QString &value);
    // The entry for modelId in its store's catalog (the built-in models outside a store):
    // resolved on every read, so it follows the catalog (see LanguageModelCatalog::model).
    LanguageModel model() const;
    void setModel(const LanguageModel &model) { setModelId(model.id); }
    double temperature() const { return m_temperature; }
    void setTemperature(double value);
    QString systemPromt() const { return m_systemPromt; }
    void setSystemPromt(const QString &value);
    qint64 maxTokens() const { return m_maxTokens; }
    // Negative values read as 0 (the model's default).
    void setMaxTokens(qint64 value);
    bool isDefault() const { return m_isDefault; }
    // Writes isDefaultInt in the same change.
    void setIsDefault(bool value);
    qint64 isDefaultInt() const { return m_isDefaultInt; }

    const QList<AiChat *> &chats() const { return m_chats; }

signals:
    void nameChanged();
    void modelIdChanged();
    // The model changed: another id, or the catalog's models.
    void modelChanged();
    void temperatureChanged();
    void systemPromtChanged();
    void maxTokensChanged();
    void isDefaultChanged();
    void chatsChanged();

private:
    friend class AiChat;
    friend class RecordStore;
    friend class RecordRows;
    friend struct AgentCodec;
    void linkChat(AiChat *chat);
    void unlinkChat(AiChat *chat);

    QString m_name;
    QString m_modelId;
    double m_temperature = 0.5;
    QString m_systemPromt;
    qint64 m_maxTokens = 0;
    bool m_isDefault = false;
    qint64 m_isDefaultInt = 0;
    QList<AiChat *> m_chats;
};

#pragma once

#include "core/LanguageModel.h"
#include "records/Agent.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"
#include "ui/assistants/LanguageModelListModel.h"
#include "ui/controls/ToastController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The assistants window's state and rules: the live list of the user's assistants (the
// default one is never listed), the assistant in the form, the form's edits, and saving,
// updating and deleting with the toast that reports the outcome. The view only binds to it.
//
// Give it the store's main context (recordStore); until then it lists nothing and
// saving does nothing.
class AssistantEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        RecordStore *recordStore READ recordStore WRITE setRecordStore NOTIFY recordStoreChanged)
    Q_PROPERTY(RecordQuery *agents READ agents NOTIFY recordStoreChanged)
    Q_PROPERTY(Agent *selectedAgent READ selectedAgent WRITE select NOTIFY selectedAgentChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY isNewChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY formChanged)
    Q_PROPERTY(bool showsExamplePrompts READ showsExamplePrompts NOTIFY formChanged)
    Q_PROPERTY(QStringList examplePrompts READ examplePrompts CONSTANT)
    // The models on offer in the store's catalog (OpenRouter's list, the built-in ones, or
    // those of the user's own server), grouped by maker and filtered for the picker.
    Q_PROPERTY(LanguageModelListModel *modelChoices READ modelChoices CONSTANT)
    Q_PROPERTY(LanguageModel model READ model NOTIFY formChanged)
    Q_PROPERTY(bool temperatureEnabled READ temperatureEnabled NOTIFY formChanged)
    Q_PROPERTY(double temperature READ temperature NOTIFY formChanged)
    Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY formChanged)
    // The assistant's answer limit in tokens, "" when it takes the model's default, which
    // the placeholder names ("Model default: 16384").
    Q_PROPERTY(QString maxTokensText READ maxTokensText NOTIFY formChanged)
    Q_PROPERTY(QString maxTokensPlaceholder READ maxTokensPlaceholder NOTIFY formChanged)
    Q_PROPERTY(ToastController *toast READ toast CONSTANT)
public:
    // How long the outcome of a save stays on screen, in seconds.
    static constexpr double toastDuration = 3.0;
    // The temperature a reasoning model (no temperature control) is given.
    static constexpr double reasoningTemperature = 1.0;
    // The largest answer limit the form takes.
    static constexpr qint64 maxAnswerTokens = 1'000'000;

    explicit AssistantEditorController(QObject *parent = nullptr);
    explicit AssistantEditorController(RecordStore *context, QObject *parent = nullptr);

    RecordStore *recordStore() const { return m_context; }
    // Set once; a later, different context is refused.
    void setRecordStore(RecordStore *context);

    RecordQuery *agents() const { return m_agents; }
    Agent *selectedAgent() const { return m_selected; }
    bool isNew() const { return m_isNew; }
    bool canSave() const;
    bool showsExamplePrompts() const;
    QStringList examplePrompts() const;
    LanguageModelListModel *modelChoices() const { return m_modelChoices; }
    LanguageModel model() const;
    bool temperatureEnabled() const;
    double temperature() const;
    QString temperatureText() const;
    QString maxTokensText() const;
    QString maxTokensPlaceholder() const;
    ToastController *toast() const { return m_toast; }

    // A slider value as stored: to two decimals, halves away from zero, within 0...1.
    static double roundedTemperature(double value);

    // Puts an assistant of the list into the form. An unsaved new assistant is dropped.
    Q_INVOKABLE void select(Agent *agent);
    // Puts a new blank assistant into the form ("New Assistant").
    Q_INVOKABLE void newAgent();
    Q_INVOKABLE void setName(const QString &name);
    Q_INVOKABLE void setSystemPrompt(const QString &prompt);
    // Chooses a model on offer by its id; one without a temperature control sets the
    // temperature to 1.0. An id not on offer changes nothing.
    Q_INVOKABLE void chooseModel(const QString &modelId);
    Q_INVOKABLE void setTemperatureFromSlider(double value);
    // Digits set the limit; an empty text returns to the model's default. Anything else
    // changes nothing and returns false.
    Q_INVOKABLE bool setMaxTokensText(const QString &text);
    // "Save Assistant" and "Update Assistant": inserts a new assistant, saves the store and
    // reports the outcome. Does nothing while the name is empty. Returns whether it saved.
    Q_INVOKABLE bool save();
    // "Delete": deletes the assistant (its chats keep no assistant) and selects a blank one.
    Q_INVOKABLE void deleteSelected();

signals:
    void recordStoreChanged();
    void selectedAgentChanged();
    void isNewChanged();
    void formChanged();

private:
    void setSelected(Agent *agent);
    void dropIfUnsaved(Agent *agent);
    void updateIsNew();
    void onModelChanged();
    void onListRefreshed();
    const LanguageModelCatalog &languageModels() const;

    QPointer<RecordStore> m_context;
    RecordQuery *m_agents = nullptr;
    QPointer<Agent> m_selected;
    bool m_isNew = true;
    ToastController *m_toast;
    LanguageModelListModel *m_modelChoices;
};

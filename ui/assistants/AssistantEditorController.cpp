/*
 * Drives the assistant form together with its model picker, answer limit and saving. The picker,
 * the model getter and the placeholder read languageModels(), which is the store's catalog once a
 * store is set and the built-in one until then. Edits go directly into the selected Agent, whose
 * signals return as formChanged or pass through onModelChanged() first. Selection changes go
 * through setSelected(), and the rows of m_agents decide whether the assistant is new.
 */
#include "ui/assistants/AssistantEditorController.h"

#include "core/LanguageModelCatalog.h"
#include "ui/state/UiLog.h"

#include <algorithm>
#include <cmath>

AssistantEditorController::AssistantEditorController(QObject *parent)
    : QObject(parent), m_toast(new ToastController(this)),
      m_modelChoices(new LanguageModelListModel(this))
{
    // Gives the picker something to show until setRecordStore() replaces it with the store's
    // catalog.
    m_modelChoices->setCatalog(&LanguageModelCatalog::builtIn());
    m_toast->setDuration(toastDuration);
    setSelected(new Agent(this));
}

AssistantEditorController::AssistantEditorController(RecordStore *context, QObject *parent)
    : AssistantEditorController(parent)
{
    setRecordStore(context);
}

void AssistantEditorController::setRecordStore(RecordStore *context)
{
    // m_agents and the connections below are made once, along with m_context, so methods that find
    // m_context set can use m_agents.
    if (!context || m_context)
        return;
    m_context = context;
    // The picker follows the server: its list, and an assistant's model as resolved in it.
    m_modelChoices->setCatalog(&context->languageModels());
    connect(context, &RecordStore::languageModelsChanged, this, [this] {
        // m_context is a QPointer and turns null when the store is destroyed. The catalog's
        // address is fetched again because the store may return a different object; for the same
        // one setCatalog() returns at once.
        if (m_context)
            m_modelChoices->setCatalog(&m_context->languageModels());
        emit formChanged();
    });
    m_agents = new RecordQuery(
        context, Record::Kind::Agent,
        [](const Record *r) { return !static_cast<const Agent *>(r)->isDefault(); },
        [](const Record *a, const Record *b) { return a->createdAt() > b->createdAt(); }, this);
    connect(m_agents, &RecordQuery::rowsRefreshed, this,
            &AssistantEditorController::onListRefreshed);
    // Also the notify signal of the agents property, so it has to come after the query is created.
    emit recordStoreChanged();
    // The form's model is now resolved in the store's catalog.
    emit formChanged();
    updateIsNew();
}

bool AssistantEditorController::canSave() const
{
    return m_selected && !m_selected->name().isEmpty();
}

bool AssistantEditorController::showsExamplePrompts() const
{
    return !m_selected || m_selected->systemPromt().isEmpty();
}

QStringList AssistantEditorController::examplePrompts() const
{
    static const char *const prompts[] = {
        "You are a helpful coding assistant that provides clear, concise explanations.",
        "You are a creative writing partner that helps brainstorm ideas and improve prose.",
        "You are a research assistant that provides well-sourced, factual information."};
    QStringList lines;
    for (const char *p : prompts)
        lines.append(QStringLiteral("\u2022 \"%1\"").arg(QLatin1String(p)));
    return lines;
}

// Looks the assistant's model id up in the catalog in use, so the details shown for the same
// assistant can change when the catalog does.
LanguageModel AssistantEditorController::model() const
{
    return m_selected ? languageModels().model(m_selected->modelId())
                      : languageModels().defaultModel();
}

bool AssistantEditorController::temperatureEnabled() const
{
    return model().supportsTemperature;
}

double AssistantEditorController::temperature() const
{
    return m_selected ? m_selected->temperature() : 0.0;
}

QString AssistantEditorController::temperatureText() const
{
    return QString::asprintf("%.2f", temperature());
}

// NaN has to be handled before std::clamp, which would return it as it is. Example: 0.234 becomes
// 23.4, rounds to 23 and is stored as 0.23; -0.3 is clamped to 0.
double AssistantEditorController::roundedTemperature(double value)
{
    if (std::isnan(value))
        return 0.0;
    value = std::clamp(value, 0.0, 1.0);
    // std::round takes halves away from zero. Dividing by 100 (not multiplying by 0.01)
    // gives the double nearest to the two-decimal value: 0.57, not 0.5700000000000001.
    return std::round(value / 0.01) / 100.0;
}

void AssistantEditorController::select(Agent *agent)
{
    // Without the check for the current assistant, setSelected() would receive the same object as
    // old and new, and a blank one would be deleted while in the form.
    if (!agent || agent == m_selected || agent->isDeleted())
        return;
    setSelected(agent);
}

void AssistantEditorController::newAgent()
{
    auto *agent = new Agent(this);
    // Set before setSelected() connects the signals, so this does not run onModelChanged(); the
    // form learns of the model from the formChanged that setSelected() emits.
    agent->setModel(languageModels().defaultModel());
    setSelected(agent);
}

void AssistantEditorController::setName(const QString &name)
{
    if (m_selected)
        m_selected->setName(name);
}

void AssistantEditorController::setSystemPrompt(const QString &prompt)
{
    if (m_selected)
        m_selected->setSystemPromt(prompt);
}

// Only ids in the current catalog's offer are accepted. The temperature is adjusted by
// onModelChanged(), which hears the assistant's signal.
void AssistantEditorController::chooseModel(const QString &modelId)
{
    for (const LanguageModel &m : languageModels().offeredModels()) {
        if (m.id == modelId) {
            if (m_selected)
                m_selected->setModel(m);
            return;
        }
    }
}

// A stored limit of 0 stands for the model's default and shows as empty text, the reverse of what
// setMaxTokensText() does with an empty field.
QString AssistantEditorController::maxTokensText() const
{
    return m_selected && m_selected->maxTokens() > 0 ? QString::number(m_selected->maxTokens())
                                                     : QString();
}

QString AssistantEditorController::maxTokensPlaceholder() const
{
    const qint64 tokens =
        model().defaultMaxTokens(languageModels().source() != LanguageModelCatalog::Source::Server);
    // Without a positive number the text names no figure. %1 adds no group separators, so 16384
    // appears in the same form the field accepts.
    return tokens > 0 ? tr("Model default: %1").arg(tokens) : tr("Model default");
}

// Returns whether the text was accepted; a refused text leaves the stored limit as it was. " 2048
// " is trimmed and stored as 2048, and 1000000 is still accepted, while "0", "-5", "12a" and
// "1000001" are refused.
bool AssistantEditorController::setMaxTokensText(const QString &text)
{
    if (!m_selected)
        return false;
    const QString digits = text.trimmed();
    if (digits.isEmpty()) {
        m_selected->setMaxTokens(0);
        return true;
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // ok is also false when the digits overflow 64 bits, so very long input is refused like any
    // other bad text.
    if (!ok || value <= 0 || value > maxAnswerTokens)
        return false;
    m_selected->setMaxTokens(value);
    return true;
}

void AssistantEditorController::setTemperatureFromSlider(double value)
{
    // A reasoning model keeps its fixed temperature; its slider is disabled anyway.
    if (m_selected && temperatureEnabled())
        m_selected->setTemperature(roundedTemperature(value));
}

bool AssistantEditorController::save()
{
    if (!m_selected || m_selected->name().isEmpty() || !m_context)
        return false;
    Agent *agent = m_selected;
    // Has to be read before insert() and refresh(), which can put the assistant into the list; the
    // choice of toast below depends on it.
    const bool wasNew = m_agents->indexOf(agent) < 0;
    if (wasNew)
        m_context->insert(agent);
    QString error;
    const bool saved = m_context->save(&error);
    // The rows are brought up to date whatever the outcome, because updateIsNew() searches them
    // next.
    m_agents->refresh();
    updateIsNew();
    if (!saved) {
        qCWarning(lcUi, "Failed to save assistant: %s", qPrintable(error));
        m_toast->present(tr("Failed to save assistant"), ToastController::Error);
        return false;
    }
    m_toast->present(wasNew ? tr("Assistant saved successfully")
                            : tr("Assistant updated successfully"),
                     ToastController::Success);
    return true;
}

// Removal applies only to an inserted assistant; a blank one is discarded by setSelected() when
// newAgent() replaces it. Refreshing last means onListRefreshed() already finds the new blank
// assistant selected.
void AssistantEditorController::deleteSelected()
{
    if (!m_selected || !m_context)
        return;
    Agent *agent = m_selected;
    if (agent->isInserted())
        m_context->remove(agent);
    newAgent();
    m_agents->refresh();
}

// Takes a non-null assistant. The old one is disconnected first so it can no longer refresh the
// form, m_selected changes before any signal so that getters answer for the new one, and the old
// one is dropped only after listeners have been told.
void AssistantEditorController::setSelected(Agent *agent)
{
    Agent *previous = m_selected;
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    m_selected = agent;
    connect(agent, &Agent::nameChanged, this, &AssistantEditorController::formChanged);
    connect(agent, &Agent::systemPromtChanged, this, &AssistantEditorController::formChanged);
    connect(agent, &Agent::temperatureChanged, this, &AssistantEditorController::formChanged);
    connect(agent, &Agent::maxTokensChanged, this, &AssistantEditorController::formChanged);
    // Not wired straight to formChanged: the temperature rule has to be applied before views read
    // the form.
    connect(agent, &Agent::modelIdChanged, this, &AssistantEditorController::onModelChanged);
    emit selectedAgentChanged();
    emit formChanged();
    updateIsNew();
    dropIfUnsaved(previous);
}

void AssistantEditorController::dropIfUnsaved(Agent *agent)
{
    // Only a blank assistant made here and never inserted belongs to this editor.
    if (agent && !agent->isInserted() && !agent->isDeleted() && agent->parent() == this)
        agent->deleteLater();
}

// Judges the model as resolved in the current catalog, and announces the change even when the
// temperature is left alone.
void AssistantEditorController::onModelChanged()
{
    if (m_selected && !model().supportsTemperature)
        m_selected->setTemperature(reasoningTemperature);
    emit formChanged();
}

// Falls back to the built-in catalog before a store is set and after it is destroyed. The store's
// catalog can be replaced, so use the reference at once and do not keep it.
const LanguageModelCatalog &AssistantEditorController::languageModels() const
{
    return m_context ? m_context->languageModels() : LanguageModelCatalog::builtIn();
}

void AssistantEditorController::onListRefreshed()
{
    // The assistant in the form was deleted elsewhere (another assistants window).
    if (m_selected && m_selected->isDeleted())
        newAgent();
    // Covers an assistant that stays selected but has entered or left the rows, as after its first
    // save.
    updateIsNew();
}

// Without a query or a selection the answer is new. Comparing with m_isNew first keeps repeated
// refreshes from emitting needless signals.
void AssistantEditorController::updateIsNew()
{
    const bool isNew = !m_agents || !m_selected || m_agents->indexOf(m_selected) < 0;
    if (isNew == m_isNew)
        return;
    m_isNew = isNew;
    emit isNewChanged();
}

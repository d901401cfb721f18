/*
 * Holds the assistant shown in an edit form and writes it to the record store. Edits go straight
 * into the selected Agent, and its change signals come back as formChanged, on which views read
 * the getters again. Each change of selection goes through setSelected(), which moves those
 * connections and drops an abandoned blank assistant. Saving and deleting need a record store, and
 * whether the assistant counts as new depends on its presence in the m_agents query.
 */
#include "ui/assistants/AgentEditorModel.h"

#include "core/LanguageModelCatalog.h"
#include "ui/state/UiLog.h"

#include <algorithm>
#include <cmath>

AgentEditorModel::AgentEditorModel(QObject *parent)
    : QObject(parent), m_toast(new ToastController(this))
{
    m_toast->setDuration(toastDuration);
    // A blank assistant is selected from the start, before a store is set, so the form has
    // something to edit.
    setSelected(new Agent(this));
    // The picker follows the server: its list, and an assistant's model as resolved in it.
    connect(LanguageModelCatalog::notifier(), &LanguageModelCatalog::Notifier::changed, this, [this] {
        emit modelsChanged();
        emit formChanged();
    });
}

AgentEditorModel::AgentEditorModel(RecordStore *context, QObject *parent)
    : AgentEditorModel(parent)
{
    setRecordStore(context);
}

void AgentEditorModel::setRecordStore(RecordStore *context)
{
    // The first store given stays. m_agents is created together with m_context, which is why
    // save() and deleteSelected() check only m_context before using the query.
    if (!context || m_context)
        return;
    m_context = context;
    // The casts in the filter hold because the query asks for the Agent kind only. The comparison
    // puts the newest assistant first.
    m_agents = new RecordQuery(
        context, Record::Kind::Agent,
        [](const Record *r) { return !static_cast<const Agent *>(r)->isDefault(); },
        [](const Record *a, const Record *b) { return a->createdAt() > b->createdAt(); }, this);
    connect(m_agents, &RecordQuery::rowsRefreshed, this, &AgentEditorModel::onListRefreshed);
    emit modelContextChanged();
    // The constructor selected an assistant before the query existed, so its state is worked out
    // again now.
    updateIsNew();
}

bool AgentEditorModel::canSave() const
{
    return m_selected && !m_selected->name().isEmpty();
}

bool AgentEditorModel::showsExamplePrompts() const
{
    return !m_selected || m_selected->systemPromt().isEmpty();
}

QStringList AgentEditorModel::examplePrompts() const
{
    // The prompts are read as Latin-1, so their text has to stay within that character set.
    static const char *const prompts[] = {
        "You are a helpful coding assistant that provides clear, concise explanations.",
        "You are a creative writing partner that helps brainstorm ideas and improve prose.",
        "You are a research assistant that provides well-sourced, factual information."};
    QStringList lines;
    for (const char *p : prompts)
        lines.append(QStringLiteral("\u2022 \"%1\"").arg(QLatin1String(p)));
    return lines;
}

QVariantList AgentEditorModel::models() const
{
    QVariantList out;
    for (const LanguageModel &m : LanguageModelCatalog::offeredModels())
        out.append(QVariant::fromValue(m));
    return out;
}

LanguageModel AgentEditorModel::model() const
{
    return m_selected ? m_selected->model() : LanguageModelCatalog::defaultModel();
}

// The position in the same list that chooseModelAt() indexes, or -1 when the assistant's model is
// not on offer.
int AgentEditorModel::modelIndex() const
{
    return int(LanguageModelCatalog::offeredModels().indexOf(model()));
}

bool AgentEditorModel::temperatureEnabled() const
{
    return model().supportsTemperature;
}

double AgentEditorModel::temperature() const
{
    return m_selected ? m_selected->temperature() : 0.0;
}

// asprintf ignores the locale, so the separator is a point everywhere: 0.5 reads "0.50".
QString AgentEditorModel::temperatureText() const
{
    return QString::asprintf("%.2f", temperature());
}

double AgentEditorModel::roundedTemperature(double value)
{
    if (std::isnan(value))
        return 0.0;
    value = std::clamp(value, 0.0, 1.0);
    // std::round takes halves away from zero. Dividing by 100 (not multiplying by 0.01)
    // gives the double nearest to the two-decimal value: 0.57, not 0.5700000000000001.
    return std::round(value / 0.01) / 100.0;
}

// Selecting the current assistant again has to stop here: setSelected() would treat it as the
// previous one too, and dropIfUnsaved() would delete a blank assistant still in the form.
void AgentEditorModel::select(Agent *agent)
{
    if (!agent || agent == m_selected || agent->isDeleted())
        return;
    setSelected(agent);
}

void AgentEditorModel::newAgent()
{
    setSelected(new Agent(this));
}

void AgentEditorModel::setName(const QString &name)
{
    if (m_selected)
        m_selected->setName(name);
}

void AgentEditorModel::setSystemPrompt(const QString &prompt)
{
    if (m_selected)
        m_selected->setSystemPromt(prompt);
}

// An index outside the list, such as the -1 of an empty selection, changes nothing. The list is
// fetched once so that the range check and the lookup use the same one.
void AgentEditorModel::chooseModelAt(int index)
{
    const QList<LanguageModel> all = LanguageModelCatalog::offeredModels();
    if (m_selected && index >= 0 && index < all.size())
        m_selected->setModel(all.at(index));
}

void AgentEditorModel::chooseModel(const QString &modelId)
{
    for (const LanguageModel &m : LanguageModelCatalog::offeredModels()) {
        if (m.id == modelId) {
            if (m_selected)
                m_selected->setModel(m);
            return;
        }
    }
}

void AgentEditorModel::setTemperatureFromSlider(double value)
{
    // A reasoning model keeps its fixed temperature; its slider is disabled anyway.
    if (m_selected && temperatureEnabled())
        m_selected->setTemperature(roundedTemperature(value));
}

bool AgentEditorModel::save()
{
    if (!m_selected || m_selected->name().isEmpty() || !m_context)
        return false;
    Agent *agent = m_selected;
    // Taken before the insert and the refresh, since afterwards the assistant can be in the list
    // and the toast could no longer tell a first save from an update.
    const bool wasNew = m_agents->indexOf(agent) < 0;
    if (wasNew)
        m_context->insert(agent);
    QString error;
    const bool saved = m_context->save(&error);
    // Runs after a failed save as well, and before updateIsNew(), which looks the assistant up in
    // these rows.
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

// An assistant that was never inserted is not removed from the store; newAgent() discards it
// through dropIfUnsaved(). The selection is replaced before the refresh, so onListRefreshed() does
// not meet the deleted assistant in the form.
void AgentEditorModel::deleteSelected()
{
    if (!m_selected || !m_context)
        return;
    Agent *agent = m_selected;
    if (agent->isInserted())
        m_context->remove(agent);
    newAgent();
    m_agents->refresh();
}

// The argument must not be null, as it is connected unchecked. Signals go out only after
// m_selected has changed, so views that react read the new assistant, and the previous one is
// dropped last.
void AgentEditorModel::setSelected(Agent *agent)
{
    Agent *previous = m_selected;
    // Removes every connection from the old assistant to this object; otherwise later changes to
    // it would still refresh the form.
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    m_selected = agent;
    connect(agent, &Agent::nameChanged, this, &AgentEditorModel::formChanged);
    connect(agent, &Agent::systemPromtChanged, this, &AgentEditorModel::formChanged);
    connect(agent, &Agent::temperatureChanged, this, &AgentEditorModel::formChanged);
    connect(agent, &Agent::modelIdChanged, this, &AgentEditorModel::onModelChanged);
    emit selectedAgentChanged();
    emit formChanged();
    updateIsNew();
    dropIfUnsaved(previous);
}

void AgentEditorModel::dropIfUnsaved(Agent *agent)
{
    // Only a blank assistant made here and never inserted belongs to this editor.
    if (agent && !agent->isInserted() && !agent->isDeleted() && agent->parent() == this)
        agent->deleteLater();
}

// Reacts to the assistant's own signal, so the fixed temperature is applied whichever method
// changed the model. formChanged follows in both cases because the model's details are part of the
// form.
void AgentEditorModel::onModelChanged()
{
    if (m_selected && !m_selected->model().supportsTemperature)
        m_selected->setTemperature(reasoningTemperature);
    emit formChanged();
}

void AgentEditorModel::onListRefreshed()
{
    // The assistant in the form was deleted elsewhere (another assistants window).
    if (m_selected && m_selected->isDeleted())
        newAgent();
    // Also needed when the selection stays: a newly saved assistant stops being new once it
    // appears in the rows.
    updateIsNew();
}

// New means absent from the list, which includes the time before a store is set. The signal goes
// out only when the answer flips.
void AgentEditorModel::updateIsNew()
{
    const bool isNew = !m_agents || !m_selected || m_agents->indexOf(m_selected) < 0;
    if (isNew == m_isNew)
        return;
    m_isNew = isNew;
    emit isNewChanged();
}

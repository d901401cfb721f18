/*
 * Lists a catalog's models in two steps: reload() copies, sorts and prepares them in m_entries,
 * and applyFilter() collects the positions of those that match in m_rows. Reads go from a view's
 * row through m_rows to an entry. Because m_rows holds positions, any rebuild of m_entries has to
 * be followed by applyFilter() before rows are read again.
 */
#include "ui/assistants/LanguageModelListModel.h"

#include "core/LanguageModelCatalog.h"

#include <algorithm>

LanguageModelListModel::LanguageModelListModel(QObject *parent) : QAbstractListModel(parent) {}

void LanguageModelListModel::setCatalog(const LanguageModelCatalog *catalog)
{
    if (m_catalog == catalog)
        return;
    // A catalog no longer shown must stop triggering reloads of this list.
    if (m_catalog)
        disconnect(m_catalog, nullptr, this, nullptr);
    m_catalog = catalog;
    if (catalog)
        connect(catalog, &LanguageModelCatalog::changed, this, &LanguageModelListModel::reload);
    reload();
}

void LanguageModelListModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    // Runs of spaces leave no empty words: "Large  Chat" gives "large" and "chat". A filter of
    // spaces alone gives none and so hides nothing.
    m_words = text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    emit filterTextChanged();
    applyFilter();
}

void LanguageModelListModel::reload()
{
    m_entries.clear();
    if (m_catalog) {
        const QList<LanguageModel> offered = m_catalog->offeredModels();
        m_entries.reserve(offered.size());
        for (const LanguageModel &m : offered) {
            // The spaces keep a word from matching across two fields: with a name ending in "ab"
            // and an id starting with "cd", "bc" is not found.
            const QString search =
                (m.displayName + QLatin1Char(' ') + m.id + QLatin1Char(' ') + m.maker).toLower();
            m_entries.append({m, search});
        }
    }
    // Entries of no known maker go last, under one empty heading.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
        if (a.model.maker.isEmpty() != b.model.maker.isEmpty())
            return b.model.maker.isEmpty();
        // Makers that differ only in case count as equal here and are ordered by name. The stable
        // sort leaves entries equal in both in the catalog's order.
        if (const int c = a.model.maker.compare(b.model.maker, Qt::CaseInsensitive))
            return c < 0;
        return a.model.displayName.compare(b.model.displayName, Qt::CaseInsensitive) < 0;
    });
    applyFilter();
}

void LanguageModelListModel::applyFilter()
{
    // Kept because countChanged depends on the size alone; a different set of the same size is
    // announced by the model reset.
    const int before = int(m_rows.size());
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i) {
        const QString &text = m_entries.at(i).searchText;
        // std::all_of is true for an empty word list, so without a filter each entry passes.
        const bool matches = std::all_of(m_words.cbegin(), m_words.cend(),
                                         [&text](const QString &w) { return text.contains(w); });
        if (matches)
            m_rows.append(i);
    }
    endResetModel();
    if (m_rows.size() != before)
        emit countChanged();
}

int LanguageModelListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, being a row itself, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LanguageModelListModel::data(const QModelIndex &index, int role) const
{
    // Turns away indexes that are invalid, out of range or from another model before m_rows is
    // read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LanguageModel &m = m_entries.at(m_rows.at(index.row())).model;
    switch (role) {
    case IdRole:
        return m.id;
    case Qt::DisplayRole:
    case DisplayNameRole:
        return m.displayName;
    case MakerRole:
        return m.maker;
    case PriceTextRole:
        return m.priceText();
    case ContextTextRole:
        return m.contextText();
    case TakesImagesRole:
        return m.takesImages();
    case ReasonsRole:
        return m.reasons();
    default:
        return {};
    }
}

QHash<int, QByteArray> LanguageModelListModel::roleNames() const
{
    // Replaces the default role names, so QML reads the name as "displayName"; Qt::DisplayRole
    // still works from C++.
    return {{IdRole, "modelId"},
            {DisplayNameRole, "displayName"},
            {MakerRole, "maker"},
            {PriceTextRole, "priceText"},
            {ContextTextRole, "contextText"},
            {TakesImagesRole, "takesImages"},
            {ReasonsRole, "reasons"}};
}

int LanguageModelListModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_entries.at(m_rows.at(row)).model.id == id)
            return row;
    }
    return -1;
}

QString LanguageModelListModel::idAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_entries.at(m_rows.at(row)).model.id : QString();
}

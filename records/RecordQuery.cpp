/*
 * Keeps a filtered and sorted list of the store's records and turns each recalculation into single
 * row removals, moves and inserts. refresh() does this work, called by the constructor, both
 * setters and the store's change signal for the matching kind. The rows are plain pointers to
 * records that come from the store and are not deleted here.
 */
#include "records/RecordQuery.h"

#include "records/RecordStore.h"

RecordQuery::RecordQuery(RecordStore *store, Record::Kind kind, Filter filter, LessThan lessThan,
                         QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_kind(kind), m_filter(std::move(filter)),
      m_lessThan(std::move(lessThan))
{
    connect(store, &RecordStore::recordsChanged, this, [this](Record::Kind kind) {
        if (kind == m_kind)
            refresh();
    });
    refresh();
}

void RecordQuery::setFilter(Filter filter)
{
    m_filter = std::move(filter);
    refresh();
}

void RecordQuery::setLessThan(LessThan lessThan)
{
    m_lessThan = std::move(lessThan);
    refresh();
}

QObject *RecordQuery::get(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int RecordQuery::indexOf(QObject *record) const
{
    // Gives -1 when the record has no row.
    return int(m_rows.indexOf(static_cast<Record *>(record)));
}

void RecordQuery::refresh()
{
    // The QPointer turns null once the store is destroyed.
    if (!m_store)
        return;
    QList<Record *> next;
    for (Record *r : m_store->allRecords(m_kind)) {
        if (!m_filter || m_filter(r))
            next.append(r);
    }
    // A stable sort keeps records that compare equal in the store's order, which avoids needless
    // row moves.
    if (m_lessThan)
        std::stable_sort(next.begin(), next.end(), m_lessThan);
    // When the same records stay in the same order, no signal is emitted, not even
    // rowsRefreshed(); observers learn of changed fields from the record itself.
    if (next == m_rows)
        return;

    const int oldCount = count();
    // Rows that left the result, from the back so positions stay valid.
    const QSet<Record *> keep(next.cbegin(), next.cend());
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (!keep.contains(m_rows.at(i))) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Walk the new order: move rows that are elsewhere, insert the new ones.
    for (int i = 0; i < next.size(); ++i) {
        Record *want = next.at(i);
        if (i < m_rows.size() && m_rows.at(i) == want)
            continue;
        // Rows before i already match, so the search starts at i, and -1 means the record is new.
        // For rows A B C and the new order C A D, B was removed above; C then moves from 1 to 0, A
        // stays, and D is inserted at 2.
        const int from = int(m_rows.indexOf(want, i));
        if (from > i) {
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, want);
            endInsertRows();
        }
    }
    // One row swapped for another leaves the count as it was and emits only rowsRefreshed().
    if (count() != oldCount)
        emit countChanged();
    emit rowsRefreshed();
}

int RecordQuery::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordQuery::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    Record *r = m_rows.at(index.row());
    switch (role) {
    case RecordRole:
        return QVariant::fromValue<QObject *>(r);
    case IdRole:
        return r->idText();
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordQuery::roleNames() const
{
    return {{RecordRole, "record"}, {IdRole, "recordId"}};
}

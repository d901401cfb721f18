#pragma once

#include "records/Record.h"

#include <QAbstractListModel>
#include <QPointer>

#include <functional>

class RecordStore;

// A live query: the records of one kind that pass a filter, in a sort order, as a list
// model. It refreshes itself (with row moves, inserts and removals, not resets) when
// records of its kind are inserted, deleted or changed.
class RecordQuery : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using Filter = std::function<bool(const Record *)>;
    using LessThan = std::function<bool(const Record *, const Record *)>;
    enum Roles { RecordRole = Qt::UserRole + 1, IdRole };

    RecordQuery(RecordStore *store, Record::Kind kind, Filter filter = {}, LessThan lessThan = {},
                QObject *parent = nullptr);

    void setFilter(Filter filter);
    void setLessThan(LessThan lessThan);

    int count() const { return int(m_rows.size()); }
    Q_INVOKABLE QObject *get(int row) const;
    Q_INVOKABLE int indexOf(QObject *record) const;
    const QList<Record *> &records() const { return m_rows; }
    template <typename T> QList<T *> as() const
    {
        QList<T *> out;
        out.reserve(m_rows.size());
        for (Record *r : m_rows)
            out.append(static_cast<T *>(r));
        return out;
    }

    // Recomputes the rows now instead of on the next turn of the loop.
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void rowsRefreshed();

private:
    QPointer<RecordStore> m_store;
    Record::Kind m_kind;
    Filter m_filter;
    LessThan m_lessThan;
    QList<Record *> m_rows;
};

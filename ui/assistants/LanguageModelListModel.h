#pragma once

#include "core/LanguageModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class LanguageModelCatalog;

// The models a catalog offers, for a picker that has to cope with hundreds of them: sorted by
// maker, then name (so a view can group them by maker), and narrowed by `filterText`. Every
// word of the filter has to appear in the name, id or maker, case aside. The lower-cased text
// each entry is searched in is made once per catalog change, so a keystroke only scans it.
class LanguageModelListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The assistant editor makes the list of its catalog")
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // "modelId": QML keeps "id" for itself
        DisplayNameRole,
        MakerRole,
        PriceTextRole,
        ContextTextRole,
        TakesImagesRole,
        ReasonsRole,
    };
    Q_ENUM(Role)

    explicit LanguageModelListModel(QObject *parent = nullptr);

    // The catalog listed; its changes reload the list. Null lists nothing.
    void setCatalog(const LanguageModelCatalog *catalog);

    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row showing this id, or -1 when it is filtered out or not offered.
    Q_INVOKABLE int rowOf(const QString &id) const;
    // The id shown at a row; empty outside the rows.
    Q_INVOKABLE QString idAt(int row) const;

signals:
    void filterTextChanged();
    void countChanged();

private:
    struct Entry {
        LanguageModel model;
        QString searchText; // name, id and maker, lower-cased, one space apart
    };

    void reload();
    void applyFilter();

    QPointer<const LanguageModelCatalog> m_catalog;
    QList<Entry> m_entries; // every offered model, in display order
    QList<int> m_rows;      // positions in m_entries that pass the filter
    QString m_filterText;
    QStringList m_words; // the filter, lower-cased and split
};

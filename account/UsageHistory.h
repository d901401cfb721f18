#pragma once

#include "account/LocalBackend.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>

// The requests the local account booked, newest first (date, chat, model, tokens, cost), with
// totals per day and per model, the budget the balance is drawn from, and a CSV export. Reads
// the local backend's usage records; follows them as bookings change the balance. Main thread.
class UsageHistory : public QAbstractListModel {
    Q_OBJECT
    // False on the cloud backend, whose records are not kept on this machine.
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString budgetText READ budgetText NOTIFY changed)
    // Rows of {label, requests, tokens, cost}: one per day (newest first), one per model.
    Q_PROPERTY(QVariantList perDay READ perDay NOTIFY changed)
    Q_PROPERTY(QVariantList perModel READ perModel NOTIFY changed)
public:
    struct Entry {
        QDateTime bookedAt; // invalid for records booked before dates were kept
        QString chatId;
        QString chatTitle;
        QString model;
        qint64 promptTokens = 0;
        qint64 completionTokens = 0;
        double cents = 0; // what the balance was lowered by
    };
    enum Role { DateRole = Qt::UserRole + 1, ChatRole, ModelRole, TokensRole, CostRole };

    // backend: none on the cloud backend.
    explicit UsageHistory(LocalBackend *backend, QObject *parent = nullptr);

    // How a chat id is shown: the chat's title while the chat exists.
    void setChatTitleLookup(std::function<QString(const QString &chatId)> lookup);

    bool available() const { return m_backend != nullptr; }
    int count() const { return int(m_entries.size()); }
    const QList<Entry> &entries() const { return m_entries; }
    QString totalText() const;
    QString budgetText() const;
    QVariantList perDay() const;
    QVariantList perModel() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the records again.
    Q_INVOKABLE void refresh();
    // Sets the budget from a dollar amount as typed ("25", "12.50"); returns why it could not,
    // empty when it was set.
    Q_INVOKABLE QString setBudget(const QString &dollars);
    // Writes every entry to the file ("~/" is the home folder); returns a message for the
    // user either way.
    Q_INVOKABLE QString exportCsv(const QString &file) const;
    // Where an export goes unless the user says otherwise.
    Q_INVOKABLE QString defaultExportPath() const;

    // The entries as CSV (RFC 4180: fields with commas, quotes or line breaks are quoted,
    // quotes doubled), dates in UTC.
    static QString csv(const QList<Entry> &entries);
    // Cents as dollars for the history: below a dollar with four decimals ("$0.0012").
    static QString money(double cents);

signals:
    void changed();

private:
    QPointer<LocalBackend> m_backend;
    std::function<QString(const QString &)> m_titleOf;
    QList<Entry> m_entries;
    double m_totalCents = 0;
};

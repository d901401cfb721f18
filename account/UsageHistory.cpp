/*
 * Turns the local backend's usage records into a list, newest first, and derives the totals, the
 * table rows and the CSV export from it. refresh() is the one place that rebuilds m_entries and
 * m_totalCents, so everything read from them agrees until the next refresh. It runs when the
 * watched document changes, when a title lookup is set and after a budget was stored. budgetText()
 * differs: it asks the backend at each call.
 */
#include "account/UsageHistory.h"

#include "account/FirestoreValue.h"
#include "account/LocalBackend.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {
// Whatever isNumber() rejects counts as zero, so an odd record still gets a row. A fraction is cut
// off toward zero: 12.9 gives 12.
qint64 whole(const QVariant &v)
{
    return FirestoreValue::isNumber(v) ? qint64(v.toDouble()) : 0;
}

// NaN and infinity become zero too: one such cost would spoil the whole sum in refresh().
double number(const QVariant &v)
{
    return FirestoreValue::isNumber(v) && qIsFinite(v.toDouble()) ? v.toDouble() : 0;
}

// Quotes only where CSV needs it: a,b becomes "a,b", while plain text comes back unchanged.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added, or the outer pair would be doubled
    // as well.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A text from outside (a chat title a model wrote, a model's name) as data: a spreadsheet
// runs a cell that starts with =, +, -, @, a tab or a carriage return as a formula, so such a
// text is written with the usual leading apostrophe, which shows it as text.
QString csvText(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes in before the quoting, so it stays the cell's first character: =A1,B1
    // becomes "'=A1,B1".
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return csvField(QLatin1Char('\'') + text);
    return csvField(text);
}

// The day is the local one: a booking at 23:30 UTC belongs to the next day at UTC+1.
QString dayOf(const UsageHistory::Entry &e)
{
    return e.bookedAt.isValid() ? e.bookedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))
                                : QStringLiteral("undated");
}

// The sums of one day or one model. Costs stay in cents here; money() converts them for display.
struct Total {
    int requests = 0;
    qint64 tokens = 0;
    double cents = 0;
};

// Keeps the order it is given. Tokens and cost leave as formatted text, so callers sort by the
// Total values first.
QVariantList rows(const QList<std::pair<QString, Total>> &totals)
{
    QVariantList out;
    for (const auto &[label, t] : totals)
        out.append(QVariantMap{{QStringLiteral("label"), label},
                               {QStringLiteral("requests"), t.requests},
                               {QStringLiteral("tokens"), QLocale().toString(t.tokens)},
                               {QStringLiteral("cost"), UsageHistory::money(t.cents)}});
    return out;
}
} // namespace

// Reads no records itself: the list fills at the first refresh(), whichever caller starts it.
UsageHistory::UsageHistory(LocalBackend *backend, QObject *parent)
    : QAbstractListModel(parent), m_backend(backend)
{
    if (!m_backend)
        return;
    // Every booking lowers the balance: the history follows it.
    m_backend->addSnapshotListener(QStringLiteral("tokenUsage/") + m_backend->localUid(), this,
                                   [this](const std::optional<DocumentSnapshot> &) { refresh(); });
}

// refresh() copies titles into the entries, so a new lookup needs a rebuild, and a later rename
// shows only after the next one.
void UsageHistory::setChatTitleLookup(std::function<QString(const QString &)> lookup)
{
    m_titleOf = std::move(lookup);
    refresh();
}

void UsageHistory::refresh()
{
    if (!m_backend)
        return;
    QList<Entry> entries;
    double total = 0;
    const QHash<QString, QVariantMap> details = m_backend->usageDetails();
    for (const DocumentSnapshot &doc : m_backend->usageRecords()) {
        const QVariantMap &f = doc.fields;
        // When and for which model come from the details kept beside the record.
        const QVariantMap d = details.value(doc.path.section(QLatin1Char('/'), 5, 5));
        Entry e;
        // Parts of the path count from 0: a/b/c/d/e/f gives chat id d and details key f. A record
        // without details still gets an entry, with no model and no date.
        e.chatId = doc.path.section(QLatin1Char('/'), 3, 3);
        e.chatTitle = m_titleOf ? m_titleOf(e.chatId) : QString();
        e.model = d.value(QStringLiteral("model")).toString();
        const QVariant at = d.value(QStringLiteral("bookedAt"));
        if (FirestoreValue::isNumber(at))
            e.bookedAt = QDateTime::fromMSecsSinceEpoch(qint64(at.toDouble()), Qt::UTC);
        e.promptTokens = whole(f.value(QStringLiteral("promptTokens")));
        e.completionTokens = whole(f.value(QStringLiteral("completionTokens")));
        e.cents = number(f.value(QStringLiteral("tavixSpentCents")));
        total += e.cents;
        entries.append(e);
    }
    // Newest first; undated records (booked before dates were kept) last.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Validity is settled first, so the date comparison never mixes dated and undated entries.
        // The stable sort keeps the backend's order among equal dates.
        if (a.bookedAt.isValid() != b.bookedAt.isValid())
            return a.bookedAt.isValid();
        return a.bookedAt > b.bookedAt;
    });
    // The new list is complete before the reset begins, so views never see a partly built one.
    // changed() comes last, when its readers find the new entries and total.
    beginResetModel();
    m_entries = entries;
    m_totalCents = total;
    endResetModel();
    emit changed();
}

// 0.12 cents gives $0.0012, 250 cents $2.50 and zero $0.00. The limit is tested before rounding,
// so 99.999 cents shows as $1.0000.
QString UsageHistory::money(double cents)
{
    const double dollars = cents / 100.0;
    // Requests often cost fractions of a cent: below a dollar, four decimals say something.
    if (dollars != 0 && std::abs(dollars) < 1)
        return QStringLiteral("$") + QString::number(dollars, 'f', 4);
    return QStringLiteral("$") + QString::number(dollars, 'f', 2);
}

QString UsageHistory::totalText() const
{
    return money(m_totalCents);
}

// Has no dollar sign: 1250 cents gives 12.50, a form setBudget() accepts. Empty without a backend
// or a budget.
QString UsageHistory::budgetText() const
{
    if (!m_backend)
        return {};
    const std::optional<double> budget = m_backend->budgetCents();
    return budget ? QString::asprintf("%.2f", *budget / 100.0) : QString();
}

QVariantList UsageHistory::perDay() const
{
    QList<std::pair<QString, Total>> totals; // entries are newest first, so are the days
    for (const Entry &e : m_entries) {
        const QString day = dayOf(e);
        // Comparing with the last group is enough because refresh() leaves entries of one day side
        // by side. In another order a day could get several rows.
        if (totals.isEmpty() || totals.last().first != day)
            totals.append({day, Total{}});
        Total &t = totals.last().second;
        ++t.requests;
        t.tokens += e.promptTokens + e.completionTokens;
        t.cents += e.cents;
    }
    return rows(totals);
}

// Models are scattered through the date order, so a map gathers them. It yields them by name, and
// the stable sort keeps that order between equal costs.
QVariantList UsageHistory::perModel() const
{
    QMap<QString, Total> byModel;
    for (const Entry &e : m_entries) {
        Total &t = byModel[e.model.isEmpty() ? QStringLiteral("unknown") : e.model];
        ++t.requests;
        t.tokens += e.promptTokens + e.completionTokens;
        t.cents += e.cents;
    }
    QList<std::pair<QString, Total>> totals;
    for (auto it = byModel.cbegin(); it != byModel.cend(); ++it)
        totals.append({it.key(), it.value()});
    // The most expensive model first.
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto &a, const auto &b) { return a.second.cents > b.second.cents; });
    return rows(totals);
}

// The list is flat: rows have no children, so a valid parent must give 0.
int UsageHistory::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant UsageHistory::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case DateRole:
        return e.bookedAt.isValid()
                   ? e.bookedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                   : QStringLiteral("undated");
    case ChatRole:
        // The title is also empty while no lookup is set.
        return e.chatTitle.isEmpty() ? QStringLiteral("(deleted chat)") : e.chatTitle;
    case ModelRole:
        return e.model;
    case TokensRole:
        return QLocale().toString(e.promptTokens + e.completionTokens);
    case CostRole:
        return money(e.cents);
    default:
        return {};
    }
}

// Plain "model" would clash with the model property QML gives its delegates.
QHash<int, QByteArray> UsageHistory::roleNames() const
{
    return {{DateRole, "date"},
            {ChatRole, "chat"},
            {ModelRole, "modelName"},
            {TokensRole, "tokens"},
            {CostRole, "cost"}};
}

QString UsageHistory::setBudget(const QString &dollars)
{
    if (!m_backend)
        return QStringLiteral("The budget is kept by the local account only");
    QString text = dollars.trimmed();
    if (text.startsWith(QLatin1Char('$')))
        text.remove(0, 1);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !qIsFinite(value) || value < 0)
        return QStringLiteral("A budget is an amount of dollars, such as 25 or 12.50");
    // Rounding removes binary error: 1.15 * 100 comes out just under 115.
    if (auto error = m_backend->setBudget(std::round(value * 100.0)))
        return error->message;
    // Emits changed(), which makes bindings read budgetText again.
    refresh();
    return {};
}

QString UsageHistory::csv(const QList<Entry> &entries)
{
    QString out = QStringLiteral(
        "date,chat,chat id,model,prompt tokens,completion tokens,tokens,cost (USD)\r\n");
    for (const Entry &e : entries) {
        // This order must match the header above and the bounds below, which pick title, chat id
        // and model by position. Figures have no digit grouping; 0.12 cents is written as
        // 0.001200.
        const QStringList fields{
            e.bookedAt.isValid() ? e.bookedAt.toUTC().toString(Qt::ISODate) : QString(),
            e.chatTitle,
            e.chatId,
            e.model,
            QString::number(e.promptTokens),
            QString::number(e.completionTokens),
            QString::number(e.promptTokens + e.completionTokens),
            QString::number(e.cents / 100.0, 'f', 6),
        };
        // The date and the figures are the app's own; the texts came from outside.
        constexpr int firstText = 1, lastText = 3;
        QStringList quoted;
        for (int i = 0; i < fields.size(); ++i)
            quoted.append(i >= firstText && i <= lastText ? csvText(fields[i])
                                                          : csvField(fields[i]));
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

QString UsageHistory::defaultExportPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("tavix-usage.csv"));
}

QString UsageHistory::exportCsv(const QString &file) const
{
    // Qt's file classes expand neither ~ nor a file URL, so both are turned into plain paths here.
    // Other text is used as it stands.
    QString path = file.trimmed();
    if (path.startsWith(QLatin1String("~/")))
        path = QDir::home().filePath(path.mid(2));
    else if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();
    if (path.isEmpty())
        return QStringLiteral("No file was chosen");
    // QSaveFile writes a temporary file and puts it in place at commit(), so a failed export
    // leaves an existing file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv(m_entries).toUtf8()) < 0 || !out.commit())
        return QStringLiteral("Could not write %1: %2").arg(path, out.errorString());
    // The path is filled in last, so a %1 within it is not taken for a placeholder.
    return QStringLiteral("Saved %1 requests to %2").arg(m_entries.size()).arg(path);
}

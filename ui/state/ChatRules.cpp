/*
 * Small rules for what the chat views show: labels, dates, initials, visibility and lookups in
 * list models. They keep no state and work from their arguments, apart from the version and the
 * website address. The model lookups find the role called "record" by name and scan the rows in
 * order.
 */
#include "ui/state/ChatRules.h"

#include "core/AppInfo.h"
#include "core/Utils.h"
#include "records/Agent.h"
#include "records/RecordQuery.h"

#include <QAbstractItemModel>
#include <QDesktopServices>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <algorithm>

QString ChatRules::appVersion()
{
    return Utils::appVersion();
}

QString ChatRules::productWebsite()
{
    return QString::fromUtf8(AppInfo::productWebsite);
}

bool ChatRules::showsComposer(double cents)
{
    // Zero and negative amounts both hide it.
    return cents > 0;
}

QString ChatRules::trimmedPrompt(const QString &text)
{
    return text.trimmed();
}

bool ChatRules::hasContent(const QString &text, int imageCount)
{
    // Without a copy of the text: this runs on every keystroke of a draft that may be long.
    return imageCount > 0 ||
           std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

QString ChatRules::initials(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("A");
    // Two user-visible characters, not two UTF-16 units: a surrogate pair stays whole.
    int end = 0;
    // Each turn moves past one character, which takes two units for a surrogate pair: a pair
    // followed by a letter gives an end of 3. A lone high surrogate at the end counts as one, so
    // the index stays inside the string.
    for (int n = 0; n < 2 && end < name.size(); ++n)
        end += (name.at(end).isHighSurrogate() && end + 1 < name.size()) ? 2 : 1;
    return name.left(end).toUpper();
}

QString ChatRules::pillLabel(Agent *agent)
{
    if (!agent || agent->name().isEmpty())
        return QStringLiteral("Select Assistant");
    return agent->name();
}

QString ChatRules::pillInitials(Agent *agent)
{
    // Without an agent the name is empty, which yields the "A" fallback.
    return initials(agent ? agent->name() : QString());
}

QString ChatRules::entryName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("Unnamed Assistant") : name;
}

Agent *ChatRules::defaultAgent(QAbstractItemModel *model)
{
    if (!model)
        return nullptr;
    const int role = model->roleNames().key("record", -1);
    // A model without that role has no records to look through.
    if (role < 0)
        return nullptr;
    for (int row = 0; row < model->rowCount(); ++row) {
        // Rows that hold some other type cast to null and are skipped; the first default found
        // wins.
        auto *agent = qobject_cast<Agent *>(model->index(row, 0).data(role).value<QObject *>());
        if (agent && agent->isDefault())
            return agent;
    }
    return nullptr;
}

QString ChatRules::chatDate(const QDateTime &createdAt, const QDateTime &updatedAt)
{
    // Shows the later of the two times, converted to local time.
    const QDateTime shown = updatedAt > createdAt ? updatedAt : createdAt;
    return shown.toLocalTime().toString(QStringLiteral("dd-MM-yyyy, HH:mm"));
}

QVariantList ChatRules::allPositions(int count)
{
    QVariantList out;
    // A negative count reserves nothing and gives an empty list; a count of 3 gives 0, 1, 2.
    out.reserve(qMax(0, count));
    for (int i = 0; i < count; ++i)
        out.append(i);
    return out;
}

bool ChatRules::sameRecord(Record *a, Record *b)
{
    if (!a || !b)
        return false;
    // Two objects can stand for the same record, so equal id and creation time also count as a
    // match. Null matches nothing, not even another null.
    return a == b || (a->id() == b->id() && a->createdAt() == b->createdAt());
}

int ChatRules::positionOf(QAbstractItemModel *model, Record *record)
{
    if (!model || !record)
        return -1;
    const int role = model->roleNames().key("record", -1);
    if (role < 0)
        return -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        // A row that is not a record casts to null, which sameRecord rejects.
        if (sameRecord(qobject_cast<Record *>(model->index(row, 0).data(role).value<QObject *>()),
                       record))
            return row;
    }
    return -1;
}

bool ChatRules::hasValue(const QVariant &mark)
{
    if (!mark.isValid() || mark.isNull())
        return false;
    // A null QUuid still prints as a non-empty string, so the text test below would take it for a
    // value.
    if (mark.metaType() == QMetaType::fromType<QUuid>())
        return !mark.value<QUuid>().isNull();
    return !mark.toString().isEmpty();
}

void ChatRules::openWebsite()
{
    QDesktopServices::openUrl(QUrl(productWebsite()));
}

#pragma once

#include "core/SqliteDatabase.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

class Record;

// What every record kind's codec (AgentCodec, AiChatCodec, MessageCodec, AImageCodec,
// AnnotationCodec) shares: how ids, times and absent values are written in a row and in a
// mirrored document. A row keeps ids in lower case, a document in upper case; times are
// milliseconds since the epoch in both.
namespace RecordCodec {

inline qint64 toMs(const QDateTime &t)
{
    return t.toMSecsSinceEpoch();
}
inline QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
inline QDateTime timeOf(const QVariant &ms)
{
    return fromMs(ms.toLongLong());
}

// A record's id as a row keeps it.
inline QString storeId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}
inline QUuid idFrom(const QString &text)
{
    return QUuid::fromString(text);
}
// A row's id as a document is named.
inline QString documentId(const QString &storeId)
{
    return QUuid::fromString(storeId).toString(QUuid::WithoutBraces).toUpper();
}

// Runs a write; `why` says what failed.
bool run(SqliteStatement &q, QString *why);
void bindOptional(SqliteStatement &q, int index, const std::optional<QString> &value);
// A link to another record: its id, or NULL when there is none.
void bindIdOf(SqliteStatement &q, int index, const Record *related);
std::optional<QString> optionalText(const SqliteStatement &row, int column);

// A document's value for a column that may be NULL: an invalid QVariant for none.
QVariant optionalTextValue(const SqliteStatement &row, int column);
QVariant optionalIdValue(const SqliteStatement &row, int column);
std::optional<QString> optionalString(const QVariant &value);

} // namespace RecordCodec

/*
 * Maps nullable columns to optional values and back: NULL reads as an empty optional or an invalid
 * QVariant, and an absent value is bound as NULL, so an empty string stays distinct from none.
 */
#include "records/RecordCodec.h"

#include "records/Record.h"

namespace RecordCodec {

bool run(SqliteStatement &q, QString *why)
{
    // `why` is written only on failure, and must not be null then.
    if (q.exec())
        return true;
    *why = q.error();
    return false;
}

void bindOptional(SqliteStatement &q, int index, const std::optional<QString> &value)
{
    if (value)
        q.bind(index, *value);
    else
        q.bindNull(index);
}

void bindIdOf(SqliteStatement &q, int index, const Record *related)
{
    if (related)
        q.bind(index, storeId(related->id()));
    else
        q.bindNull(index);
}

std::optional<QString> optionalText(const SqliteStatement &row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    return row.text(column);
}

QVariant optionalTextValue(const SqliteStatement &row, int column)
{
    return row.isNull(column) ? QVariant() : QVariant(row.text(column));
}

QVariant optionalIdValue(const SqliteStatement &row, int column)
{
    return row.isNull(column) ? QVariant() : QVariant(documentId(row.text(column)));
}

std::optional<QString> optionalString(const QVariant &value)
{
    // The type is checked, not converted: a document holding the number 5 gives no value rather
    // than the text "5".
    return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString())
                                                : std::nullopt;
}

} // namespace RecordCodec

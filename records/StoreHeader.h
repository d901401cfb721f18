#pragma once

#include <QByteArray>

// The first 100 bytes of an SQLite file, read before the file is opened as a database (to
// refuse one cut short) and mended in a copy of a damaged store (to read what is left).
namespace StoreHeader {
inline constexpr int size = 100;
// Big-endian fields: the change counter, the page count, and the change the count holds for.
inline constexpr int changeCounter = 24;
inline constexpr int pageCount = 28;
inline constexpr int countValidFor = 92;

inline quint32 field(const QByteArray &header, int at)
{
    return (quint32(quint8(header[at])) << 24) | (quint32(quint8(header[at + 1])) << 16) |
           (quint32(quint8(header[at + 2])) << 8) | quint32(quint8(header[at + 3]));
}

inline void setField(QByteArray &header, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        header[at + i] = char(value >> (24 - 8 * i));
}

// The page size the header gives (its 1 stands for 65536).
inline qint64 pageSize(const QByteArray &header)
{
    const quint32 raw = (quint32(quint8(header[16])) << 8) | quint8(header[17]);
    return raw == 1 ? 65536 : raw;
}
} // namespace StoreHeader

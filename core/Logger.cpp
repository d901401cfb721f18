/*
 * Turns a level and a list of items into one labelled line and writes it to standard output.
 */
#include "core/Logger.h"

#include <cstdio>

QString Logger::levelText(Level level)
{
    switch (level) {
    case Level::INFO:
        return QStringLiteral("INFO");
    case Level::ERROR:
        return QStringLiteral("ERROR");
    case Level::WARNING:
        return QStringLiteral("WARNING");
    }
    return {};
}

std::optional<Logger::Level> Logger::levelFromText(const QString &text)
{
    // Compares with levelText() itself, so both directions agree; the match is exact, and "error"
    // gives none.
    for (Level l : {Level::INFO, Level::ERROR, Level::WARNING}) {
        if (levelText(l) == text)
            return l;
    }
    return std::nullopt;
}

QString Logger::format(Level level, const QStringList &items) const
{
    return QStringLiteral("MR: [") + m_label + QStringLiteral("] - ") + levelText(level) +
           QStringLiteral(": ") + items.join(QLatin1Char(' '));
}

void Logger::log(Level level, const QStringList &items) const
{
    const QByteArray line = format(level, items).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Without the flush a line could sit in the buffer and be lost in a crash.
    std::fflush(stdout);
}

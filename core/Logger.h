#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Writes labelled, levelled lines to standard output at once, one line per call.
class Logger {
public:
    enum class Level { INFO, ERROR, WARNING };

    static QString levelText(Level level);
    static std::optional<Level> levelFromText(const QString &text);

    explicit Logger(QString label) : m_label(std::move(label)) {}
    QString label() const { return m_label; }

    // "MR: [label] - LEVEL: item item ..."
    QString format(Level level, const QStringList &items) const;
    void log(Level level, const QStringList &items = {}) const;

private:
    QString m_label;
};

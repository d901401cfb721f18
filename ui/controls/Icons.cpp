/*
 * Finds an icon by building its resource path from the symbol name and checking that the file
 * exists.
 */
#include "ui/controls/Icons.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString folder = QStringLiteral(":/qt/qml/Tavix/icons/");
const QString suffix = QStringLiteral(".svg");
} // namespace

QString Icons::pathFor(const QString &symbol)
{
    // A slash would reach outside the flat folder that symbols() lists.
    if (symbol.isEmpty() || symbol.contains(QLatin1Char('/')))
        return {};
    const QString path = folder + symbol + suffix;
    return QFileInfo::exists(path) ? path : QString();
}

QStringList Icons::symbols()
{
    QStringList names;
    for (const QString &file : QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files))
        names.append(file.chopped(suffix.size()));
    return names;
}

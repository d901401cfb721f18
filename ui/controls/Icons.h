#pragma once

#include <QString>
#include <QStringList>

// The one map from the design's symbol names ("trash", "paperplane.fill", ...) to the icon
// files the app ships: one SVG per symbol, drawn in black for SymbolIcon to colour, in the
// module's resources under icons/. Nothing is read from the system's icon folders.
namespace Icons {
// Path of the icon file for a symbol, or an empty string for an unknown name.
QString pathFor(const QString &symbol);
// Every symbol there is an icon for.
QStringList symbols();
} // namespace Icons

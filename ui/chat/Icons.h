#pragma once

#include <QString>

// The one map from the design's symbol names ("trash", "paperplane.fill", ...) to the icon
// files the application uses: Adwaita symbolic icons where one fits, else SVGs drawn for
// the project (bundled under :/qt/qml/Tavix/icons).
namespace Icons {
// Path of the icon file for a symbol, or an empty string for an unknown name.
QString pathFor(const QString &symbol);
} // namespace Icons

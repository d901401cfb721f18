/*
 * Turns a symbol name into an icon path in two steps: a fixed table gives a file, and its first
 * character decides where that file lives. A leading colon marks a bundled resource, which is
 * returned as it stands; anything else is a path below the system's Adwaita folder and is returned
 * only if the file exists. An empty string covers both an unknown symbol and a missing theme file,
 * so callers have one failure to test.
 */
#include "ui/chat/Icons.h"

#include <QFileInfo>
#include <QHash>

namespace {
// Ends in a slash because the table's relative values are appended to it directly.
const char *const adwaita = "/usr/share/icons/Adwaita/scalable/";

// Built on the first call and shared by later ones, which is why a reference can be returned.
// Several symbols may share one file, as "pencil" and "square.and.pencil" do.
const QHash<QString, QString> &symbolMap()
{
    // Values starting with ":" are our own drawings; the rest are Adwaita paths.
    static const QHash<QString, QString> map = {
        {"square.and.pencil", "actions/document-edit-symbolic.svg"},
        {"magnifyingglass", "actions/system-search-symbolic.svg"},
        {"person.circle.fill", "status/avatar-default-symbolic.svg"},
        {"chevron.up.chevron.down", ":/qt/qml/Tavix/icons/chevron.up.chevron.down.svg"},
        {"chevron.down", "ui/pan-down-symbolic.svg"},
        {"trash", "places/user-trash-symbolic.svg"},
        {"rectangle.portrait.and.arrow.right", "actions/application-exit-symbolic.svg"},
        {"creditcard", ":/qt/qml/Tavix/icons/creditcard.svg"},
        {"plus.circle.fill", ":/qt/qml/Tavix/icons/plus.circle.fill.svg"},
        {"arrow.down.circle.fill", ":/qt/qml/Tavix/icons/arrow.down.circle.fill.svg"},
        {"dollarsign.circle", ":/qt/qml/Tavix/icons/dollarsign.circle.svg"},
        {"dollarsign.square.fill", ":/qt/qml/Tavix/icons/dollarsign.square.fill.svg"},
        {"checkmark.circle.fill", ":/qt/qml/Tavix/icons/checkmark.circle.fill.svg"},
        {"xmark.circle.fill", ":/qt/qml/Tavix/icons/xmark.circle.fill.svg"},
        {"info.circle.fill", "status/dialog-information-symbolic.svg"},
        {"pencil", "actions/document-edit-symbolic.svg"},
        {"globe", "legacy/web-browser-symbolic.svg"},
        {"stop.fill", ":/qt/qml/Tavix/icons/stop.fill.svg"},
        {"paperplane.fill", "actions/mail-send-symbolic.svg"},
        {"lock.shield.fill", "status/security-high-symbolic.svg"},
        {"checkmark.shield.fill", "status/security-high-symbolic.svg"},
        {"bubble.left.and.bubble.right.fill", "actions/chat-message-new-symbolic.svg"},
        {"person.fill.viewfinder", "status/avatar-default-symbolic.svg"},
        {"slider.horizontal.3", "categories/preferences-other-symbolic.svg"},
        {"eye.slash.fill", "actions/view-conceal-symbolic.svg"},
        {"hand.raised.fill", "status/changes-prevent-symbolic.svg"},
        {"doc.on.doc", "actions/edit-copy-symbolic.svg"},
        {"checkmark", "actions/object-select-symbolic.svg"},
        {"arrow.down", "actions/go-down-symbolic.svg"},
        {"plus", "actions/list-add-symbolic.svg"},
    };
    return map;
}
} // namespace

QString Icons::pathFor(const QString &symbol)
{
    // A name that is not in the table gives an empty string here and adds no entry.
    const QString file = symbolMap().value(symbol);
    if (file.isEmpty())
        return {};
    if (file.startsWith(QLatin1Char(':')))
        return file;
    // For "trash" this gives /usr/share/icons/Adwaita/scalable/places/user-trash-symbolic.svg.
    const QString path = QString::fromLatin1(adwaita) + file;
    // A symbolic icon may sit in another category folder in other Adwaita releases.
    if (QFileInfo::exists(path))
        return path;
    return {};
}

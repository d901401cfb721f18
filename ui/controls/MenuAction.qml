import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// An entry of a context or account menu, with its action's key when it has one; a
// destructive one is drawn in the destructive colour.
MenuItem {
    id: item
    property bool destructive: false

    font.pixelSize: Theme.bodySize
    contentItem: RowLayout {
        spacing: Theme.spacingLarge
        Text {
            Layout.fillWidth: true
            leftPadding: Theme.spacingTiny
            rightPadding: Theme.spacingTiny
            text: item.text
            textFormat: Text.PlainText
            font: item.font
            verticalAlignment: Text.AlignVCenter
            color: item.highlighted ? (item.destructive ? Theme.onDestructive : Theme.onAccent) : (item.destructive ? Theme.destructiveText : (item.enabled ? Theme.text : Theme.secondaryText))
        }
        // The key of the entry's action, when it has one.
        Text {
            visible: text !== ""
            rightPadding: Theme.spacingTiny
            text: item.action && item.action.shortcut ? String(item.action.shortcut) : ""
            textFormat: Text.PlainText
            font: item.font
            verticalAlignment: Text.AlignVCenter
            color: item.highlighted ? Theme.onAccent : Theme.secondaryText
        }
    }
    background: Rectangle {
        implicitWidth: 180
        implicitHeight: item.font.pixelSize * 2
        radius: Theme.radiusSmall
        color: item.highlighted ? (item.destructive ? Theme.destructive : Theme.accent) : "transparent"
    }
}

import QtQuick
import QtQuick.Controls
import Tavix

// An entry of a context or account menu; a destructive one is drawn in the destructive
// colour.
MenuItem {
    id: item
    property bool destructive: false

    font.pixelSize: Theme.bodySize
    contentItem: Text {
        leftPadding: Theme.spacingTiny
        rightPadding: Theme.spacingTiny
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        verticalAlignment: Text.AlignVCenter
        color: item.highlighted ? (item.destructive ? Theme.onDestructive : Theme.onAccent) : (item.destructive ? Theme.destructiveText : Theme.text)
    }
    background: Rectangle {
        implicitWidth: 180
        implicitHeight: item.font.pixelSize * 2
        radius: Theme.radiusSmall
        color: item.highlighted ? (item.destructive ? Theme.destructive : Theme.accent) : "transparent"
    }
}

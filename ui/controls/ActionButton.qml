import QtQuick
import Tavix

// A button with a label and an optional symbol, in one of the looks of the family: filled
// in the accent colour (the default), destructive, secondary on a surface, tinted, a plain
// toolbar button, or a link.
PlainButton {
    id: button

    enum Kind {
        Primary,
        Destructive,
        Secondary,
        Tinted,
        Toolbar,
        Link
    }

    property int kind: ActionButton.Primary
    property string icon
    property string text
    // Smaller text and padding, for toolbars and lists.
    property bool compact: false
    readonly property int fontSize: compact ? Theme.smallSize : Theme.bodySize
    readonly property color fill: [Theme.accent, Theme.destructive, Theme.surface, Theme.userBubble, "transparent", "transparent"][kind]
    readonly property color ink: [Theme.onAccent, Theme.onDestructive, Theme.text, Theme.link, Theme.text, Theme.link][kind]
    readonly property real horizontalPadding: kind === ActionButton.Link ? 0 : (compact ? Theme.spacingSmall : Theme.spacingLarge + Theme.spacingTiny)
    readonly property real verticalPadding: kind === ActionButton.Link ? 0 : (compact ? Theme.spacingTiny + 1 : Theme.spacingSmall + 2)

    implicitWidth: row.implicitWidth + 2 * horizontalPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding

    Rectangle {
        anchors.fill: parent
        radius: Theme.radius
        color: button.fill
        border.width: button.kind === ActionButton.Secondary ? 1 : 0
        border.color: Theme.outline
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius
        visible: button.kind !== ActionButton.Link && (button.containsMouse || button.pressed)
        color: button.pressed ? Theme.alpha(Theme.hover, 2) : Theme.hover
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: button.compact ? Theme.spacingTiny : Theme.spacingSmall - 2
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            name: button.icon
            size: button.fontSize
            color: button.ink
        }
        Text {
            objectName: "buttonText"
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: button.fontSize
            font.weight: button.kind === ActionButton.Link ? Font.DemiBold : Font.Medium
            color: button.ink
        }
    }
}

import QtQuick
import Tavix

// A button that is only a symbol: plain (a hover shade behind it) or, with a fill colour, a
// filled circle or rounded square.
PlainButton {
    id: button
    property string icon
    property real iconSize: Theme.bodySize
    property color ink: Theme.secondaryText
    property color fill: "transparent"
    property bool round: true

    implicitWidth: iconSize + Theme.spacingSmall * 2
    implicitHeight: implicitWidth

    Rectangle {
        anchors.fill: parent
        radius: button.round ? width / 2 : Theme.radius
        color: button.fill
    }
    Rectangle {
        anchors.fill: parent
        radius: button.round ? width / 2 : Theme.radius
        visible: button.containsMouse || button.pressed
        color: Theme.hover
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: button.ink
    }
}

import QtQuick
import Tavix

// A toolbar pill (balance, update): icon and text on a rounded face; opens the website.
PlainButton {
    id: root
    property string icon
    property string text
    property color tint: Theme.secondary
    property color fill: Theme.controlBackground
    property color outline: "transparent"
    property real spacing: 6

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    onClicked: ChatRules.openWebsite()

    Rectangle {
        anchors.fill: parent
        radius: Theme.radius
        color: root.fill
        border.width: root.outline.a > 0 ? 1 : 0
        border.color: root.outline
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: root.spacing
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 14
            color: root.tint
        }
        Text {
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font.pixelSize: 12
            font.weight: Font.Medium
            color: root.tint
        }
    }
}

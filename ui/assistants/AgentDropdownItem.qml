import QtQuick
import Tavix

// One assistant in the picker's list: initials, name, model, and a check when chosen.
PlainButton {
    id: root
    required property Agent agent
    property bool isSelected: false
    signal select

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    onClicked: root.select()

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusSmall
        color: root.isSelected ? Theme.selectedRow : (root.containsMouse ? Theme.hover : "transparent")
    }
    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: Theme.surface
            Text {
                anchors.centerIn: parent
                text: ChatRules.initials(root.agent ? root.agent.name : "")
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
                color: root.isSelected ? Theme.link : Theme.secondaryText
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "entryName"
                text: ChatRules.entryName(root.agent ? root.agent.name : "")
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                font.weight: root.isSelected ? Font.Medium : Font.Normal
                color: root.isSelected ? Theme.text : Theme.secondaryText
            }
            Text {
                text: root.agent ? root.agent.model.displayName : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isSelected
            name: "checkmark.circle.fill"
            size: Theme.smallSize
            color: Theme.link
        }
    }
}

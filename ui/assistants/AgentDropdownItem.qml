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
        color: root.isSelected ? Theme.alpha(Theme.accent, Theme.tintOpacity) : "transparent"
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
            color: root.isSelected ? Theme.alpha(Theme.accent, 0.2) : Theme.alpha(Theme.secondary, Theme.tintOpacity)
            Text {
                anchors.centerIn: parent
                text: ChatRules.initials(root.agent ? root.agent.name : "")
                font.pixelSize: 9
                font.weight: Font.Medium
                color: root.isSelected ? Theme.accent : Theme.secondary
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "entryName"
                text: ChatRules.entryName(root.agent ? root.agent.name : "")
                font.pixelSize: 12
                font.weight: root.isSelected ? Font.Medium : Font.Normal
                color: root.isSelected ? Theme.primary : Theme.secondary
            }
            Text {
                text: root.agent ? root.agent.model.displayName : ""
                font.pixelSize: 10
                color: Theme.secondary
            }
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isSelected
            name: "checkmark.circle.fill"
            size: 12
            color: Theme.accent
        }
    }
}

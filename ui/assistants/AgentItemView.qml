import QtQuick
import Tavix

// One entry of the assistant list: a dot, the name and the model's name. A click anywhere
// in the entry selects the assistant for editing; the selected entry is highlighted.
Item {
    id: item

    required property Agent agent
    // The editor's selected assistant; compared by record identity.
    property Agent selectedAgent
    readonly property bool isSelected: selectedAgent === agent
    signal clicked

    implicitHeight: column.implicitHeight + 20
    implicitWidth: 6 + 12 + column.implicitWidth + 24

    Rectangle {
        objectName: "highlight"
        anchors.fill: parent
        radius: Theme.radius
        color: item.isSelected ? Theme.selectedRow : "transparent"
        border.width: 1
        border.color: item.isSelected ? Theme.selectedOutline : "transparent"
        Behavior on color  {
            ColorAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on border.color  {
            ColorAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }
    }

    Rectangle {
        id: dot
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: item.isSelected ? Theme.accent : Theme.outline
        Behavior on color  {
            ColorAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }
    }

    Column {
        id: column
        anchors.left: dot.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "nameText"
            width: parent.width
            text: item.agent.name.length > 0 ? item.agent.name : qsTr("Unnamed Assistant")
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            font.weight: item.isSelected ? Font.Medium : Font.Normal
            color: item.isSelected ? Theme.text : Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            objectName: "modelText"
            width: parent.width
            text: item.agent.model.displayName
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }
}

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
        radius: 8
        color: item.isSelected ? AgentTheme.alpha(AgentTheme.accent, AgentTheme.tintOpacity) : "transparent"
        border.width: 1
        border.color: item.isSelected ? AgentTheme.alpha(AgentTheme.accent, AgentTheme.selectedStrokeOpacity) : "transparent"
        Behavior on color  {
            ColorAnimation {
                duration: AgentTheme.selectionAnimation
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on border.color  {
            ColorAnimation {
                duration: AgentTheme.selectionAnimation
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
        color: item.isSelected ? AgentTheme.accent : AgentTheme.alpha(AgentTheme.secondaryText, AgentTheme.dotOpacity)
        Behavior on color  {
            ColorAnimation {
                duration: AgentTheme.selectionAnimation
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
            font.pixelSize: 14
            font.weight: item.isSelected ? Font.Medium : Font.Normal
            color: item.isSelected ? AgentTheme.primaryText : AgentTheme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            objectName: "modelText"
            width: parent.width
            text: item.agent.model.displayName
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: AgentTheme.secondaryText
            elide: Text.ElideRight
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// The assistant pill above the composer; opens an upward list of every assistant plus
// "Create Assistant".
Item {
    id: root
    // A list model with a `record` role: the default assistant first.
    required property RecordQuery agents
    // Opens the assistants window ("Create Assistant").
    required property AppState appState
    property Agent selection: null
    property bool showDropdown: false
    signal picked(Agent agent)
    // At least 200 wide, else as wide as the widest entry wants.
    property real listWidth: 200
    function fitListWidth() {
        let w = Math.max(200, createButton.implicitWidth);
        for (let i = 0; i < entries.count; ++i) {
            const item = entries.itemAt(i);
            if (item)
                w = Math.max(w, item.implicitWidth);
        }
        root.listWidth = w;
    }
    onShowDropdownChanged: if (showDropdown)
        fitListWidth()

    implicitWidth: pill.implicitWidth
    implicitHeight: pill.implicitHeight

    Component.onCompleted: {
        if (!root.selection) {
            const fallback = ChatRules.defaultAgent(root.agents);
            if (fallback)
                root.picked(fallback);
        }
    }

    PlainButton {
        id: pill
        objectName: "agentPill"
        anchors.bottom: parent.bottom
        implicitWidth: pillRow.implicitWidth + 24
        implicitHeight: pillRow.implicitHeight + 16
        onClicked: root.showDropdown = !root.showDropdown

        Rectangle {
            anchors.fill: parent
            radius: Theme.radius
            color: pill.containsMouse ? Theme.over(Theme.hover, Theme.surface) : Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
        Row {
            id: pillRow
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Rectangle {
                width: 24
                height: 24
                radius: 12
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.userBubble
                Text {
                    objectName: "pillInitials"
                    anchors.centerIn: parent
                    text: ChatRules.pillInitials(root.selection)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.Medium
                    color: Theme.link
                }
            }
            Text {
                objectName: "pillLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: ChatRules.pillLabel(root.selection)
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                font.weight: Font.Medium
                color: Theme.text
                elide: Text.ElideRight
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: Theme.captionSize
                color: Theme.secondaryText
                rotation: root.showDropdown ? 180 : 0
                Behavior on rotation  {
                    NumberAnimation {
                        duration: Theme.shortAnimation
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }

    Rectangle {
        id: dropdown
        objectName: "agentDropdown"
        visible: opacity > 0
        opacity: root.showDropdown ? 1 : 0
        scale: root.showDropdown ? 1 : 0.95
        z: 999999
        x: 0
        anchors.bottom: pill.bottom
        anchors.bottomMargin: 8 + (root.showDropdown ? 0 : -10)
        width: root.listWidth
        height: list.implicitHeight + 16
        radius: Theme.radius
        color: Theme.popup
        border.width: 1
        border.color: Theme.outline
        Behavior on opacity  {
            NumberAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on scale  {
            NumberAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on anchors.bottomMargin  {
            NumberAnimation {
                duration: Theme.shortAnimation
                easing.type: Easing.InOutQuad
            }
        }

        Rectangle {
            // The shadow, 4 points down.
            z: -1
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -4
            radius: parent.radius
            color: Theme.shadow
        }

        Column {
            id: list
            y: 8
            width: parent.width
            spacing: 4
            Repeater {
                id: entries
                model: root.agents
                AgentDropdownItem {
                    id: entry
                    required property Agent record
                    width: list.width
                    agent: record
                    isSelected: ChatRules.sameRecord(record, root.selection)
                    onSelect: {
                        root.picked(entry.record);
                        root.showDropdown = false;
                    }
                }
            }
            Item {
                visible: entries.count > 0
                width: list.width
                height: 1
                Divider {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                }
            }
            PlainButton {
                id: createButton
                objectName: "createAssistant"
                width: list.width
                implicitWidth: createRow.implicitWidth + 24
                implicitHeight: createRow.implicitHeight + 16
                onClicked: {
                    root.showDropdown = false;
                    root.appState.openWindow("AgentView");
                }
                Row {
                    id: createRow
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus.circle.fill"
                        size: Theme.bodySize
                        color: Theme.link
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "Create Assistant"
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.Medium
                        color: Theme.text
                    }
                }
            }
        }
    }
}

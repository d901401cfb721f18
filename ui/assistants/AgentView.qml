pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// The assistants window: the user's assistants in a sidebar, newest first, and a form for
// the selected one. Outcomes of saving show as toasts at the top-right.
// The window gives it the store's main context in `recordStore`; each view keeps its own
// editor, so every window starts with a blank assistant.
Rectangle {
    id: root

    // The record store's main context.
    required property RecordStore recordStore
    readonly property AssistantEditorController editor: editorController

    implicitWidth: 900
    implicitHeight: 700
    color: Theme.window

    AssistantEditorController {
        id: editorController
        recordStore: root.recordStore
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.separator
        }

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 280
            color: Theme.sidebar

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Text {
                        textFormat: Text.PlainText
                        Layout.leftMargin: 4
                        text: qsTr("Assistants")
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    ActionButton {
                        objectName: "newAssistantButton"
                        kind: ActionButton.Secondary
                        compact: true
                        text: qsTr("New Assistant")
                        icon: "plus"
                        onClicked: editorController.newAgent()
                    }
                }

                ListView {
                    id: list
                    objectName: "agentList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 8
                    topMargin: 16
                    bottomMargin: 16
                    leftMargin: 12
                    rightMargin: 12
                    model: editorController.agents
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollBar.AsNeeded
                    }

                    delegate: AgentItemView {
                        required property Agent record
                        agent: record
                        width: list.width - list.leftMargin - list.rightMargin
                        selectedAgent: editorController.selectedAgent
                        onClicked: editorController.select(record)
                    }
                }
            }
        }

        AgentFormView {
            SplitView.fillWidth: true
            SplitView.minimumWidth: 420
            editor: editorController
        }
    }

    ToastOverlay {
        objectName: "toastOverlay"
        anchors.fill: parent
        controller: editorController.toast
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// The assistants window: the user's assistants in a sidebar, newest first, and a form for
// the selected one. Outcomes of saving show as toasts at the top-right.
// The window gives it the store's main context in `modelContext`; each view keeps its own
// editor, so every window starts with a blank assistant.
Rectangle {
    id: root

    // The record store's main context.
    required property ModelContext modelContext
    readonly property AgentEditorModel editor: editorModel

    implicitWidth: 900
    implicitHeight: 700
    color: AgentTheme.windowBackground

    AgentEditorModel {
        id: editorModel
        modelContext: root.modelContext
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: AgentTheme.separator
        }

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 280
            color: AgentTheme.dark ? "#262626" : "#f0f0f0"

            Rectangle {
                anchors.fill: parent
                color: AgentTheme.alpha(AgentTheme.controlBackground, AgentTheme.sidebarOpacity)
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Text {
                        Layout.leftMargin: 4
                        text: qsTr("Assistants")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: AgentTheme.primaryText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    AgentButton {
                        objectName: "newAssistantButton"
                        text: qsTr("New Assistant")
                        symbol: "plus"
                        fontSize: 12
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 4
                        color: AgentTheme.alpha(AgentTheme.secondaryText, 0.35)
                        onClicked: editorModel.newAgent()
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
                    model: editorModel.agents
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollBar.AsNeeded
                    }

                    delegate: AgentItemView {
                        required property Agent record
                        agent: record
                        width: list.width - list.leftMargin - list.rightMargin
                        selectedAgent: editorModel.selectedAgent
                        onClicked: editorModel.select(record)
                    }
                }
            }
        }

        AgentFormView {
            SplitView.fillWidth: true
            SplitView.minimumWidth: 420
            editor: editorModel
        }
    }

    ToastOverlay {
        objectName: "toastOverlay"
        anchors.fill: parent
        modifier: editorModel.toast
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// The form for the editor's selected assistant: details, description, model, creativity
// and the save, update and delete buttons. Every edit goes to the editor.
Rectangle {
    id: form

    required property AgentEditorModel editor
    readonly property Agent agent: editor.selectedAgent

    color: AgentTheme.windowBackground

    component SectionTitle: Text {
        font.pixelSize: AgentTheme.sectionTitleSize
        font.weight: Font.DemiBold
        color: AgentTheme.primaryText
    }
    component Hint: Text {
        font.pixelSize: AgentTheme.hintSize
        color: AgentTheme.secondaryText
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            width: scroll.availableWidth - 80
            x: 40
            y: 40
            spacing: 32

            // Assistant Details
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 16
                SectionTitle {
                    text: qsTr("Assistant Details")
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: qsTr("Name")
                        font.pixelSize: AgentTheme.fieldSize
                        font.weight: Font.Medium
                        color: AgentTheme.secondaryText
                    }
                    TextField {
                        id: nameField
                        objectName: "nameField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Enter assistant name")
                        placeholderTextColor: AgentTheme.alpha(AgentTheme.secondaryText, 0.6)
                        text: form.agent ? form.agent.name : ""
                        font.pixelSize: AgentTheme.fieldSize
                        color: AgentTheme.primaryText
                        selectByMouse: true
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 10
                        bottomPadding: 10
                        background: AgentFieldFrame {
                        }
                        onTextEdited: form.editor.setName(text)
                    }
                }
            }

            // Description
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 16
                ColumnLayout {
                    spacing: 4
                    SectionTitle {
                        text: qsTr("Description")
                    }
                    Hint {
                        text: qsTr("Define the assistant's role, behavior, and capabilities")
                    }
                }
                ScrollView {
                    id: promptScroll
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(200, Math.min(400, promptArea.implicitHeight))
                    background: AgentFieldFrame {
                    }
                    TextArea {
                        id: promptArea
                        objectName: "promptArea"
                        text: form.agent ? form.agent.systemPromt : ""
                        font.pixelSize: AgentTheme.fieldSize
                        color: AgentTheme.primaryText
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        padding: 12
                        background: null
                        onTextChanged: if (form.agent && text !== form.agent.systemPromt)
                            form.editor.setSystemPrompt(text)
                    }
                }
                ColumnLayout {
                    objectName: "examplePrompts"
                    visible: form.editor.showsExamplePrompts
                    Layout.topMargin: 8
                    spacing: 8
                    Text {
                        text: qsTr("Example prompts:")
                        font.pixelSize: AgentTheme.hintSize
                        font.weight: Font.Medium
                        color: AgentTheme.secondaryText
                    }
                    ColumnLayout {
                        spacing: 4
                        Repeater {
                            model: form.editor.examplePrompts
                            Text {
                                required property string modelData
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: AgentTheme.smallSize
                                color: AgentTheme.secondaryText
                                opacity: AgentTheme.exampleOpacity
                            }
                        }
                    }
                }
            }

            AgentModelSection {
                Layout.fillWidth: true
                editor: form.editor
            }

            AgentCreativitySection {
                objectName: "creativitySection"
                Layout.fillWidth: true
                editor: form.editor
            }

            // Buttons
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.bottomMargin: 40
                spacing: 16
                AgentButton {
                    objectName: "deleteButton"
                    visible: !form.editor.isNew
                    text: qsTr("Delete")
                    symbol: "trash.fill"
                    color: AgentTheme.red
                    onClicked: form.editor.deleteSelected()
                }
                Item {
                    Layout.fillWidth: true
                }
                AgentButton {
                    objectName: "saveButton"
                    visible: form.editor.isNew
                    enabled: form.editor.canSave
                    text: qsTr("Save Assistant")
                    symbol: "checkmark.circle.fill"
                    onClicked: form.editor.save()
                }
                AgentButton {
                    objectName: "updateButton"
                    visible: !form.editor.isNew
                    text: qsTr("Update Assistant")
                    symbol: "checkmark.circle.fill"
                    onClicked: form.editor.save()
                }
            }
        }
    }
}

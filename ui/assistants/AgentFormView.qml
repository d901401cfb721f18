import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// The form for the editor's selected assistant: details, description, model, creativity
// and the save, update and delete buttons. Every edit goes to the editor.
Rectangle {
    id: form

    required property AssistantEditorController editor
    readonly property Agent agent: editor.selectedAgent

    color: Theme.window

    component SectionTitle: Text {
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
        color: Theme.text
    }
    component Hint: Text {
        font.pixelSize: Theme.smallSize
        color: Theme.secondaryText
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
                        textFormat: Text.PlainText
                        text: qsTr("Name")
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                        color: Theme.secondaryText
                    }
                    TextField {
                        id: nameField
                        objectName: "nameField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Enter assistant name")
                        placeholderTextColor: Theme.secondaryText
                        selectionColor: Theme.accent
                        selectedTextColor: Theme.onAccent
                        text: form.agent ? form.agent.name : ""
                        font.pixelSize: Theme.bodySize
                        color: Theme.text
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
                        font.pixelSize: Theme.bodySize
                        color: Theme.text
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
                        textFormat: Text.PlainText
                        text: qsTr("Example prompts:")
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.Medium
                        color: Theme.secondaryText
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
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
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

            // Answer length
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle {
                        text: qsTr("Answer Length")
                    }
                    Hint {
                        Layout.fillWidth: true
                        text: qsTr("The most tokens one answer may use, its reasoning included. Leave empty for the model's default.")
                    }
                }
                TextField {
                    objectName: "maxTokensField"
                    Layout.preferredWidth: 240
                    placeholderText: form.editor.maxTokensPlaceholder
                    placeholderTextColor: Theme.secondaryText
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                    text: form.editor.maxTokensText
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator {
                        regularExpression: /[0-9]{0,7}/
                    }
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                    selectByMouse: true
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 10
                    bottomPadding: 10
                    background: AgentFieldFrame {
                    }
                    onTextEdited: form.editor.setMaxTokensText(text)
                }
            }

            // Buttons
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.bottomMargin: 40
                spacing: 16
                ActionButton {
                    objectName: "deleteButton"
                    visible: !form.editor.isNew
                    kind: ActionButton.Destructive
                    text: qsTr("Delete")
                    icon: "trash.fill"
                    onClicked: form.editor.deleteSelected()
                }
                Item {
                    Layout.fillWidth: true
                }
                ActionButton {
                    objectName: "saveButton"
                    visible: form.editor.isNew
                    enabled: form.editor.canSave
                    text: qsTr("Save Assistant")
                    icon: "checkmark.circle.fill"
                    onClicked: form.editor.save()
                }
                ActionButton {
                    objectName: "updateButton"
                    visible: !form.editor.isNew
                    text: qsTr("Update Assistant")
                    icon: "checkmark.circle.fill"
                    onClicked: form.editor.save()
                }
            }
        }
    }
}

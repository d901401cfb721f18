pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// "AI Model": the model picker in catalog order, the chosen model's description, what it
// is best for, and the note shown for reasoning models.
ColumnLayout {
    id: section

    required property AssistantEditorController editor

    spacing: 16

    component ReasoningBadge: Rectangle {
        implicitWidth: badgeText.implicitWidth + 12
        implicitHeight: badgeText.implicitHeight + 4
        radius: Theme.radiusSmall
        color: Theme.warning
        Text {
            id: badgeText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: qsTr("REASONING")
            font.pixelSize: Theme.captionSize
            font.bold: true
            color: Theme.onWarning
        }
    }

    Text {
        textFormat: Text.PlainText
        text: qsTr("AI Model")
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
        color: Theme.text
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        ComboBox {
            id: picker
            objectName: "modelPicker"
            Layout.fillWidth: true
            model: section.editor.models
            currentIndex: section.editor.modelIndex
            font.pixelSize: Theme.bodySize
            leftPadding: 12
            rightPadding: 12
            topPadding: 10
            bottomPadding: 10
            onActivated: index => section.editor.chooseModelAt(index)
            background: AgentFieldFrame {
            }
            contentItem: RowLayout {
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Model")
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryText
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    textFormat: Text.PlainText
                    text: section.editor.model.displayName
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                }
                ReasoningBadge {
                    visible: !section.editor.model.supportsTemperature
                }
                SymbolIcon {
                    name: "chevron.down"
                    size: Theme.smallSize
                    color: Theme.secondaryText
                }
            }
            indicator: Item {
            }
            delegate: ItemDelegate {
                id: entry
                required property languageModel modelData
                required property int index
                width: picker.width
                highlighted: picker.highlightedIndex === index
                background: Rectangle {
                    color: entry.highlighted ? Theme.selectedRow : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    Text {
                        textFormat: Text.PlainText
                        text: entry.modelData.displayName
                        font.pixelSize: Theme.bodySize
                        color: Theme.text
                    }
                    ReasoningBadge {
                        visible: !entry.modelData.supportsTemperature
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
            }
            popup.background: Rectangle {
                color: Theme.popup
                radius: Theme.radius
                border.width: 1
                border.color: Theme.outline
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8

            Text {
                textFormat: Text.PlainText
                objectName: "modelDescription"
                Layout.fillWidth: true
                text: qsTr(section.editor.model.description)
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Best for:")
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                }
                GridLayout {
                    objectName: "bestFor"
                    Layout.fillWidth: true
                    columns: 2
                    rowSpacing: 4
                    columnSpacing: 8
                    Repeater {
                        model: section.editor.model.bestFor
                        Item {
                            id: bestForEntry
                            required property string modelData
                            Layout.fillWidth: true
                            Layout.minimumWidth: 10
                            implicitHeight: tag.height
                            Rectangle {
                                id: tag
                                width: tagText.implicitWidth + 16
                                height: tagText.implicitHeight + 8
                                radius: Theme.radiusLarge
                                color: Theme.userBubble
                                Text {
                                    id: tagText
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: bestForEntry.modelData
                                    font.pixelSize: Theme.captionSize
                                    color: Theme.text
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "reasoningNote"
                visible: !section.editor.model.supportsTemperature
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: noteRow.implicitHeight + 16
                radius: Theme.radius
                color: Theme.warningTint
                RowLayout {
                    id: noteRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 8
                    SymbolIcon {
                        name: "brain.head.profile"
                        size: Theme.smallSize
                        color: Theme.text
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: qsTr("This reasoning model uses fixed settings for optimal problem-solving performance.")
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }
}

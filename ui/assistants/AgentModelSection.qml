pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// "AI Model": the model picker in catalog order, the chosen model's description, what it
// is best for, and the note shown for reasoning models.
ColumnLayout {
    id: section

    required property AgentEditorModel editor

    spacing: 16

    component ReasoningBadge: Rectangle {
        implicitWidth: badgeText.implicitWidth + 12
        implicitHeight: badgeText.implicitHeight + 4
        radius: AgentTheme.badgeRadius
        color: AgentTheme.orange
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: qsTr("REASONING")
            font.pixelSize: AgentTheme.badgeSize
            font.bold: true
            color: "white"
        }
    }

    Text {
        text: qsTr("AI Model")
        font.pixelSize: AgentTheme.sectionTitleSize
        font.weight: Font.DemiBold
        color: AgentTheme.primaryText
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
            font.pixelSize: AgentTheme.fieldSize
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
                    text: qsTr("Model")
                    font.pixelSize: AgentTheme.fieldSize
                    color: AgentTheme.secondaryText
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    text: section.editor.model.displayName
                    font.pixelSize: AgentTheme.fieldSize
                    color: AgentTheme.primaryText
                }
                ReasoningBadge {
                    visible: !section.editor.model.supportsTemperature
                }
                Text {
                    text: "\u25BE"
                    font.pixelSize: AgentTheme.hintSize
                    color: AgentTheme.secondaryText
                }
            }
            indicator: Item {
            }
            delegate: ItemDelegate {
                id: entry
                required property aiModel modelData
                required property int index
                width: picker.width
                highlighted: picker.highlightedIndex === index
                background: Rectangle {
                    color: entry.highlighted ? AgentTheme.alpha(AgentTheme.accent, 0.2) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    Text {
                        text: entry.modelData.displayName
                        font.pixelSize: AgentTheme.fieldSize
                        color: AgentTheme.primaryText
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
                color: AgentTheme.controlBackground
                radius: AgentTheme.fieldRadius
                border.width: 1
                border.color: AgentTheme.alpha(AgentTheme.secondaryText, AgentTheme.fieldStrokeOpacity)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8

            Text {
                objectName: "modelDescription"
                Layout.fillWidth: true
                text: qsTr(section.editor.model.description)
                wrapMode: Text.Wrap
                font.pixelSize: AgentTheme.descriptionSize
                color: AgentTheme.secondaryText
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: qsTr("Best for:")
                    font.pixelSize: AgentTheme.hintSize
                    font.weight: Font.Medium
                    color: AgentTheme.secondaryText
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
                                radius: AgentTheme.tagRadius
                                color: AgentTheme.alpha(AgentTheme.accent, AgentTheme.tintOpacity)
                                Text {
                                    id: tagText
                                    anchors.centerIn: parent
                                    text: bestForEntry.modelData
                                    font.pixelSize: AgentTheme.smallSize
                                    color: AgentTheme.primaryText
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
                radius: AgentTheme.fieldRadius
                color: AgentTheme.alpha(AgentTheme.orange, AgentTheme.tintOpacity)
                RowLayout {
                    id: noteRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 8
                    Symbol {
                        name: "brain.head.profile"
                        size: 12
                        color: AgentTheme.orange
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("This reasoning model uses fixed settings for optimal problem-solving performance.")
                        wrapMode: Text.Wrap
                        font.pixelSize: AgentTheme.smallSize
                        color: AgentTheme.secondaryText
                    }
                }
            }
        }
    }
}

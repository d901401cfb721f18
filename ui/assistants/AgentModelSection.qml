pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// "AI Model": the model picker (a searchable list grouped by maker, for lists of hundreds),
// the chosen model's description, what it is best for, and the notes shown for reasoning
// models and for a model no longer offered.
ColumnLayout {
    id: modelSection

    required property AssistantEditorController editor
    readonly property LanguageModelListModel choices: editor.modelChoices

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

    // A small mark on a list row, named for screen readers and explained on hover.
    component ModelMark: SymbolIcon {
        id: mark
        required property string tip
        size: Theme.smallSize
        color: Theme.secondaryText
        Accessible.role: Accessible.Graphic
        Accessible.name: mark.tip
        ToolTip.visible: markHover.hovered
        ToolTip.text: mark.tip
        ToolTip.delay: 500
        HoverHandler {
            id: markHover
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

        PlainButton {
            id: picker
            objectName: "modelPicker"
            Layout.fillWidth: true
            // Sizes of their own: a button's face takes its size from the button, and a
            // layout that follows its own width lays itself out again and again.
            implicitWidth: 240
            implicitHeight: fieldRow.implicitHeight + 20
            Accessible.role: Accessible.ComboBox
            Accessible.name: qsTr("Model: %1").arg(modelSection.editor.model.displayName)
            onClicked: chooser.open()

            AgentFieldFrame {
                anchors.fill: parent
            }
            RowLayout {
                id: fieldRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Model")
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "modelName"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    text: modelSection.editor.model.displayName
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                }
                Text {
                    objectName: "modelMaker"
                    textFormat: Text.PlainText
                    visible: text !== ""
                    text: modelSection.editor.model.maker
                    font.pixelSize: Theme.smallSize
                    color: Theme.secondaryText
                }
                ReasoningBadge {
                    visible: !modelSection.editor.model.supportsTemperature
                }
                SymbolIcon {
                    name: "chevron.down"
                    size: Theme.smallSize
                    color: Theme.secondaryText
                }
            }

            Popup {
                id: chooser
                objectName: "modelChooser"
                y: picker.height + 4
                width: picker.width
                height: 420
                // Kept inside the window: moved up when the field sits low.
                margins: 8
                padding: 8
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

                // Opens on the whole list, at the model in use.
                onAboutToShow: {
                    search.text = "";
                    modelSection.choices.filterText = "";
                    list.currentIndex = modelSection.choices.rowOf(modelSection.editor.model.id);
                }
                onOpened: {
                    search.forceActiveFocus();
                    if (list.currentIndex >= 0)
                        list.positionViewAtIndex(list.currentIndex, ListView.Center);
                }

                function chooseRow(row: int) {
                    const id = modelSection.choices.idAt(row);
                    if (id === "")
                        return;
                    modelSection.editor.chooseModel(id);
                    chooser.close();
                }

                background: Rectangle {
                    color: Theme.popup
                    radius: Theme.radius
                    border.width: 1
                    border.color: Theme.outline
                }

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8

                    AgentFieldFrame {
                        Layout.fillWidth: true
                        implicitHeight: search.implicitHeight
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            spacing: 6
                            SymbolIcon {
                                name: "magnifyingglass"
                                size: Theme.smallSize
                                color: Theme.secondaryText
                            }
                            TextField {
                                id: search
                                objectName: "modelSearch"
                                Layout.fillWidth: true
                                placeholderText: qsTr("Search by name or maker")
                                font.pixelSize: Theme.bodySize
                                color: Theme.text
                                placeholderTextColor: Theme.secondaryText
                                background: null
                                selectByMouse: true
                                Accessible.name: qsTr("Search models")
                                onTextChanged: {
                                    modelSection.choices.filterText = text;
                                    list.currentIndex = modelSection.choices.count > 0 ? 0 : -1;
                                }
                                Keys.onUpPressed: list.decrementCurrentIndex()
                                Keys.onDownPressed: list.incrementCurrentIndex()
                                Keys.onReturnPressed: chooser.chooseRow(list.currentIndex)
                                Keys.onEnterPressed: chooser.chooseRow(list.currentIndex)
                                Keys.onEscapePressed: chooser.close()
                            }
                        }
                    }

                    ListView {
                        id: list
                        objectName: "modelList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: modelSection.choices
                        boundsBehavior: Flickable.StopAtBounds
                        highlightMoveDuration: 0
                        ScrollBar.vertical: ScrollBar {
                        }

                        // Grouped by maker. Each group's first row carries the heading: a
                        // section delegate cannot be a bound component on Qt 6.4.
                        section.property: "maker"
                        section.criteria: ViewSection.FullString

                        delegate: ColumnLayout {
                            id: row
                            required property int index
                            required property string modelId
                            required property string displayName
                            required property string priceText
                            required property string contextText
                            required property bool takesImages
                            required property bool reasons
                            width: ListView.view.width
                            spacing: 0

                            Text {
                                objectName: "makerHeading"
                                Layout.fillWidth: true
                                visible: row.ListView.section !== row.ListView.previousSection
                                textFormat: Text.PlainText
                                topPadding: row.index === 0 ? 2 : 10
                                bottomPadding: 4
                                leftPadding: 8
                                text: row.ListView.section === "" ? qsTr("Other") : row.ListView.section
                                font.pixelSize: Theme.captionSize
                                font.weight: Font.DemiBold
                                color: Theme.secondaryText
                            }

                            PlainButton {
                                id: rowButton
                                Layout.fillWidth: true
                                implicitWidth: rowColumn.implicitWidth + 16
                                implicitHeight: rowColumn.implicitHeight + 12
                                Accessible.role: Accessible.ListItem
                                Accessible.name: row.displayName
                                onClicked: chooser.chooseRow(row.index)

                                Rectangle {
                                    anchors.fill: parent
                                    radius: Theme.radiusSmall
                                    color: row.ListView.isCurrentItem ? Theme.selectedRow : (rowButton.containsMouse ? Theme.hover : "transparent")
                                }
                                ColumnLayout {
                                    id: rowColumn
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    spacing: 2
                                    RowLayout {
                                        spacing: 6
                                        Text {
                                            objectName: "rowName"
                                            textFormat: Text.PlainText
                                            Layout.fillWidth: true
                                            elide: Text.ElideRight
                                            text: row.displayName
                                            font.pixelSize: Theme.bodySize
                                            color: Theme.text
                                        }
                                        ModelMark {
                                            objectName: "imageMark"
                                            visible: row.takesImages
                                            name: "photo"
                                            tip: qsTr("Takes images")
                                        }
                                        ModelMark {
                                            objectName: "reasoningMark"
                                            visible: row.reasons
                                            name: "brain.head.profile"
                                            tip: qsTr("Reasons before it answers")
                                        }
                                        SymbolIcon {
                                            visible: row.modelId === modelSection.editor.model.id
                                            name: "checkmark"
                                            size: Theme.smallSize
                                            color: Theme.link
                                        }
                                    }
                                    Text {
                                        objectName: "rowDetails"
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        visible: text !== ""
                                        elide: Text.ElideRight
                                        text: row.priceText !== "" && row.contextText !== "" ? row.priceText + " · " + row.contextText : row.priceText + row.contextText
                                        font.pixelSize: Theme.captionSize
                                        color: Theme.secondaryText
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "noModels"
                            anchors.centerIn: parent
                            visible: list.count === 0
                            textFormat: Text.PlainText
                            text: qsTr("No model matches")
                            font.pixelSize: Theme.bodySize
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "notOffered"
            visible: !modelSection.editor.model.offered
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "notOfferedName"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: modelSection.editor.model.displayName
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                color: Theme.destructiveText
            }
            Text {
                objectName: "notOfferedNote"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("This model is no longer offered. Choose another in the assistant's settings.")
                font.pixelSize: Theme.smallSize
                color: Theme.destructiveText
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
                visible: text !== ""
                text: qsTr(modelSection.editor.model.description)
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: modelSection.editor.model.bestFor.length > 0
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
                        model: modelSection.editor.model.bestFor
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
                visible: !modelSection.editor.model.supportsTemperature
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

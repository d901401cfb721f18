pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// What the local account spent: its budget, totals per day and per model, every booked
// request, and a CSV export.
Item {
    id: page
    required property UsageHistory usage

    Component.onCompleted: if (usage)
        usage.refresh()

    Label {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: !page.usage || !page.usage.available
        color: Theme.secondaryText
        text: "The usage history is kept by the local account only."
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 8
        visible: !!page.usage && page.usage.available

        RowLayout {
            spacing: 8
            Label {
                textFormat: Text.PlainText
                text: "Budget $"
                font.weight: Font.DemiBold
            }
            TextField {
                id: budgetField
                objectName: "budgetField"
                implicitWidth: 120
                text: page.usage ? page.usage.budgetText : ""
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                onAccepted: budgetMessage.text = page.usage.setBudget(budgetField.text)
            }
            ActionButton {
                id: setBudget
                objectName: "setBudget"
                kind: ActionButton.Secondary
                text: "Set Budget"
                onClicked: budgetMessage.text = page.usage.setBudget(budgetField.text)
            }
            Label {
                textFormat: Text.PlainText
                objectName: "spent"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: page.usage ? "Spent " + page.usage.totalText : ""
            }
        }
        Label {
            id: budgetMessage
            textFormat: Text.PlainText
            visible: text !== ""
            color: Theme.destructiveText
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            text: "The balance is the budget less what was spent. Each request costs what the server reported, or else the catalog's price."
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 24
            Repeater {
                model: [{
                        "title": "Per day",
                        "rows": page.usage ? page.usage.perDay : []
                    }, {
                        "title": "Per model",
                        "rows": page.usage ? page.usage.perModel : []
                    }]
                delegate: ColumnLayout {
                    id: totals
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 2
                    Label {
                        textFormat: Text.PlainText
                        text: totals.modelData.title
                        font.weight: Font.DemiBold
                    }
                    Repeater {
                        model: totals.modelData.rows
                        delegate: Label {
                            required property var modelData
                            Layout.fillWidth: true
                            elide: Text.ElideMiddle
                            text: modelData.label + ": " + modelData.requests + " requests, " + modelData.tokens + " tokens, " + modelData.cost
                        }
                    }
                }
            }
        }

        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 8
            text: "Requests"
            font.weight: Font.DemiBold
        }
        // The column titles, above the list so that they stay while it scrolls.
        RequestRow {
            Layout.fillWidth: true
            date: "Date"
            chat: "Chat"
            modelName: "Model"
            tokens: "Tokens"
            cost: "Cost"
            heading: true
        }
        ListView {
            id: requests
            objectName: "requests"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.usage
            ScrollBar.vertical: ScrollBar {
            }
            delegate: RequestRow {
                width: requests.width
            }
        }

        RowLayout {
            spacing: 8
            TextField {
                id: exportPath
                objectName: "exportPath"
                Layout.fillWidth: true
                text: page.usage ? page.usage.defaultExportPath() : ""
                selectByMouse: true
            }
            ActionButton {
                objectName: "exportCsv"
                kind: ActionButton.Secondary
                text: "Export CSV"
                enabled: !!page.usage && page.usage.count > 0
                onClicked: exportMessage.text = page.usage.exportCsv(exportPath.text)
            }
        }
        Label {
            id: exportMessage
            textFormat: Text.PlainText
            objectName: "exportMessage"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            color: Theme.secondaryText
        }
    }
}

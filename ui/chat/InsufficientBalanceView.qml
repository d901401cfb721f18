import QtQuick
import Tavix

// Shown in place of the composer when the balance is used up and a chat is open.
Rectangle {
    id: view

    // Why the balance is below zero, when it is.
    property string overdrawnText

    implicitHeight: column.implicitHeight + 80
    color: Theme.sidebar
    Column {
        id: column
        anchors.centerIn: parent
        spacing: Theme.spacing
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "creditcard"
            size: Theme.titleSize + 10
            color: Theme.secondaryText
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Insufficient balance"
            font.pixelSize: Theme.largeSize
            font.weight: Font.Medium
            color: Theme.text
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "balanceHint"
            text: view.overdrawnText !== "" ? view.overdrawnText : "Add funds to continue chatting"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
        ActionButton {
            objectName: "addBalance"
            anchors.horizontalCenter: parent.horizontalCenter
            icon: "plus.circle.fill"
            text: "Add Balance"
            onClicked: ChatRules.openWebsite()
        }
    }
}

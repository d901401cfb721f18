import QtQuick
import Tavix

// Shown in place of the composer when the balance is used up and a chat is open.
Rectangle {
    implicitHeight: column.implicitHeight + 80
    color: Theme.alpha(Theme.controlBackground, 0.5)
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "creditcard"
            size: 32
            color: Theme.secondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Insufficient balance"
            font.pixelSize: 16
            font.weight: Font.Medium
            color: Theme.primary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Add funds to continue chatting"
            font.pixelSize: 14
            color: Theme.secondary
        }
        PlainButton {
            objectName: "addBalance"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: addRow.implicitWidth + 32
            implicitHeight: addRow.implicitHeight + 16
            onClicked: ChatRules.openWebsite()
            Rectangle {
                anchors.fill: parent
                radius: Theme.radius
                color: Theme.accent
            }
            Row {
                id: addRow
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus.circle.fill"
                    size: 14
                    color: Theme.white
                }
                Text {
                    text: "Add Balance"
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: Theme.white
                }
            }
        }
    }
}

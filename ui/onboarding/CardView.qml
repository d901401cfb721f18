import QtQuick
import Tavix

// The pay-as-you-go card shown when the balance is used up and no chat is open.
Item {
    implicitWidth: card.implicitWidth + 40
    implicitHeight: card.implicitHeight + 40
    Rectangle {
        id: card
        anchors.centerIn: parent
        implicitWidth: column.implicitWidth + 40
        implicitHeight: column.implicitHeight + 40
        radius: Theme.radiusCard
        color: Theme.darkGray
        Column {
            id: column
            anchors.centerIn: parent
            spacing: 16
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "💳 Pay As You Go"
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.white
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: "No subscriptions. No overpayments.\nOnly pay for what you use."
                font.pixelSize: 13
                color: Theme.gray
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Need to top up your balance?"
                font.pixelSize: 10
                color: Theme.gray
            }
            PlainButton {
                objectName: "visitWebsite"
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: link.implicitWidth
                implicitHeight: link.implicitHeight
                onClicked: ChatRules.openWebsite()
                Text {
                    id: link
                    text: "Visit our website"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.blue
                }
            }
        }
    }
}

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
        color: Theme.surface
        Column {
            id: column
            anchors.centerIn: parent
            spacing: Theme.spacingLarge
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spacingSmall
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "creditcard"
                    size: Theme.titleSize
                    color: Theme.link
                }
                Text {
                    textFormat: Text.PlainText
                    text: "Pay As You Go"
                    font.pixelSize: Theme.titleSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: "No subscriptions. No overpayments.\nOnly pay for what you use."
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Need to top up your balance?"
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
            ActionButton {
                objectName: "visitWebsite"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: ActionButton.Link
                text: "Visit our website"
                onClicked: ChatRules.openWebsite()
            }
        }
    }
}

import QtQuick
import Tavix

// A feature of the product on the sign-in page: symbol, title, description.
Rectangle {
    id: root
    property string icon
    property string title
    property string description

    implicitHeight: row.implicitHeight + 40
    radius: Theme.radiusLarge
    color: Theme.surface

    Row {
        id: row
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 15
        Item {
            width: 40
            height: 30
            SymbolIcon {
                anchors.centerIn: parent
                name: root.icon
                size: 30
                color: Theme.link
            }
        }
        Column {
            width: parent.width - 55
            spacing: 8
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: root.title
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.WordWrap
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: root.description
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
                lineHeightMode: Text.FixedHeight
                lineHeight: fontInfo.pixelSize * 1.2 + 3
                wrapMode: Text.WordWrap
            }
        }
    }
}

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
    color: Theme.cardBackground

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
                color: Theme.white
            }
        }
        Column {
            width: parent.width - 55
            spacing: 8
            Text {
                width: parent.width
                text: root.title
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: Theme.white
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                text: root.description
                font.pixelSize: 14
                color: Qt.rgba(1, 1, 1, 0.7)
                lineHeightMode: Text.FixedHeight
                lineHeight: fontInfo.pixelSize * 1.2 + 3
                wrapMode: Text.WordWrap
            }
        }
    }
}

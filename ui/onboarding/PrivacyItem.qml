import QtQuick
import Tavix

// One promise of the privacy box: a green symbol and title over a description.
Column {
    id: root
    property string icon
    property string title
    property string description
    spacing: 8
    Row {
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: Theme.largeSize
            color: Theme.success
        }
        Text {
            textFormat: Text.PlainText
            text: root.title
            font.pixelSize: Theme.largeSize
            font.weight: Font.Medium
            color: Theme.text
        }
    }
    Text {
        textFormat: Text.PlainText
        width: root.width
        text: root.description
        font.pixelSize: Theme.bodySize
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
    }
}

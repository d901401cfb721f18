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
            size: 16
            color: Theme.green
        }
        Text {
            text: root.title
            font.pixelSize: 16
            font.weight: Font.Medium
            color: Theme.white
        }
    }
    Text {
        width: root.width
        text: root.description
        font.pixelSize: 14
        color: Qt.rgba(1, 1, 1, 0.7)
        wrapMode: Text.WordWrap
    }
}

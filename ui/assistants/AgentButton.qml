import QtQuick
import QtQuick.Controls.Basic
import Tavix

// A form button: a symbol and a label in white on a coloured rounded rectangle.
AbstractButton {
    id: button

    property string symbol
    property color color: AgentTheme.accent
    property int fontSize: 14

    leftPadding: 20
    rightPadding: 20
    topPadding: 10
    bottomPadding: 10
    opacity: enabled ? 1 : AgentTheme.disabledOpacity
    font.pixelSize: fontSize
    font.weight: Font.Medium

    contentItem: Row {
        spacing: 8
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: button.fontSize
            color: "white"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: "white"
        }
    }
    background: Rectangle {
        radius: AgentTheme.fieldRadius
        color: button.color
        opacity: button.down ? 0.8 : 1
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

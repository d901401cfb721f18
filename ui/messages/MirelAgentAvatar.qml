import QtQuick
import Tavix

// The assistant's avatar ("mirelAgent"): a small drawn mark in a 32-point circle.
Rectangle {
    width: 32
    height: 32
    radius: 16
    color: MessageStyle.controlBackground
    border.width: 1
    border.color: Qt.rgba(MessageStyle.secondaryText.r, MessageStyle.secondaryText.g, MessageStyle.secondaryText.b, 0.2)

    Rectangle {
        anchors.centerIn: parent
        width: 22
        height: 22
        radius: 11
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: "#7f5af0"
            }
            GradientStop {
                position: 1.0
                color: "#2cb1bc"
            }
        }
        Text {
            anchors.centerIn: parent
            text: "M"
            color: "white"
            font.pixelSize: 13
            font.bold: true
        }
    }
}

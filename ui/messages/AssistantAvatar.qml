import QtQuick
import Tavix

// The assistant's avatar ("mirelAgent"): a small drawn mark in a 32-point circle.
Rectangle {
    width: 32
    height: 32
    radius: 16
    color: Theme.surface
    border.width: 1
    border.color: Theme.outline

    Rectangle {
        anchors.centerIn: parent
        width: 22
        height: 22
        radius: 11
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: Theme.avatarStart
            }
            GradientStop {
                position: 1.0
                color: Theme.avatarEnd
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: "M"
            color: Theme.onAvatar
            font.pixelSize: Theme.smallSize
            font.bold: true
        }
    }
}

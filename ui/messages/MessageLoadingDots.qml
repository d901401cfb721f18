import QtQuick
import Tavix

// Three pulsing dots while an answer has no text yet. Stand-in until the chat window's
// LoadingAnimationView is available.
Row {
    id: root
    property bool isLoading: true
    spacing: 4
    topPadding: 8
    bottomPadding: 8

    Repeater {
        model: 3
        Rectangle {
            id: dot
            required property int index
            width: 8
            height: 8
            radius: 4
            color: MessageStyle.accent
            scale: 0.6
            SequentialAnimation on scale {
                running: root.isLoading
                loops: Animation.Infinite
                PauseAnimation { duration: 150 * dot.index }
                NumberAnimation { from: 0.6; to: 1.2; duration: 600; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 1.2; to: 0.6; duration: 600; easing.type: Easing.InOutQuad }
            }
            SequentialAnimation on opacity {
                running: root.isLoading
                loops: Animation.Infinite
                PauseAnimation { duration: 200 * dot.index }
                NumberAnimation { from: 1.0; to: 0.3; duration: 800; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.3; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
            }
        }
    }
}

import QtQuick
import Tavix

// The base of every button: no look of its own; its content is the face, its whole rectangle
// takes clicks, the pointer shows a pointing hand over it, and a disabled one is dimmed.
MouseArea {
    id: root
    property bool pointingHand: true
    default property alias content: face.data
    implicitWidth: face.childrenRect.width
    implicitHeight: face.childrenRect.height
    hoverEnabled: true
    cursorShape: pointingHand && enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    Item {
        id: face
        anchors.fill: parent
        opacity: root.enabled ? 1 : Theme.disabledOpacity
    }
}

import QtQuick
import Tavix

// A button with no look of its own: its content is the face, its whole rectangle takes
// clicks, and the pointer shows a pointing hand over it.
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
    }
}

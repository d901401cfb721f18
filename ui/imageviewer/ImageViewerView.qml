pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// The viewer's content: backdrop, the fitted image scaled and moved by the zoom state, drag
// and double-click on the image, and the zoom bar at the bottom.
Item {
    id: root
    required property ImageViewerContentView contentView
    readonly property bool dark: MessageStyle.dark
    readonly property color ink: dark ? "white" : "black"
    readonly property color paper: dark ? "black" : "white"

    Rectangle {
        anchors.fill: parent
        color: root.paper
    }

    ViewerImage {
        id: picture
        objectName: "viewerImage"
        anchors.fill: parent
        // Qt 6.4's QML tools know no QImage type; the engine passes it through.
        image: root.contentView.image // qmllint disable type
        pan: Qt.point(root.contentView.offset.width + root.contentView.dragOffset.width, root.contentView.offset.height + root.contentView.dragOffset.height)
        zoom: root.contentView.zoomScale
        Behavior on zoom  {
            SpringAnimation {
                spring: 4
                damping: 1.0
                epsilon: 0.001
            }
        }
    }

    // The gestures act on the picture where it is drawn.
    Item {
        objectName: "viewerGestures"
        x: picture.imageRect.x
        y: picture.imageRect.y
        width: picture.imageRect.width
        height: picture.imageRect.height

        DragHandler {
            id: drag
            target: null
            dragThreshold: 10
            property point last
            onTranslationChanged: {
                last = Qt.point(translation.x, translation.y);
                root.contentView.dragChanged(translation.x, translation.y);
            }
            onActiveChanged: if (!active)
                root.contentView.dragEnded(last.x, last.y)
        }
        TapHandler {
            onDoubleTapped: root.contentView.doubleClicked()
        }
    }

    Rectangle {
        id: zoomBar
        objectName: "zoomBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: bar.implicitWidth + 24
        height: bar.implicitHeight + 16
        radius: 8
        color: Qt.rgba(root.paper.r, root.paper.g, root.paper.b, 0.7)

        Row {
            id: bar
            anchors.centerIn: parent
            spacing: 16
            ZoomButton {
                objectName: "zoomOut"
                glyph: "\u2212"
                enabled: root.contentView.canZoomOut
                onClicked: root.contentView.zoomOut()
            }
            Text {
                objectName: "zoomText"
                width: 50
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: root.contentView.zoomText
                color: root.ink
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            ZoomButton {
                objectName: "zoomIn"
                glyph: "+"
                enabled: root.contentView.canZoomIn
                onClicked: root.contentView.zoomIn()
            }
            ZoomButton {
                objectName: "resetZoom"
                glyph: "\u2922"
                onClicked: root.contentView.resetZoom()
            }
        }
    }

    component ZoomButton: Rectangle {
        id: button
        property string glyph
        signal clicked
        width: 32
        height: 32
        radius: 16
        color: Qt.rgba(root.paper.r, root.paper.g, root.paper.b, 0.5)
        opacity: enabled ? 1 : 0.4
        Text {
            anchors.centerIn: parent
            text: button.glyph
            color: root.ink
            font.pixelSize: 16
        }
        MouseArea {
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }
}

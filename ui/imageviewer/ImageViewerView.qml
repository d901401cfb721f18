pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// The viewer's content: backdrop, the fitted image scaled and moved by the zoom state, drag
// and double-click on the image, and the zoom bar at the bottom.
Item {
    id: root
    required property ImageViewerState viewer

    Rectangle {
        anchors.fill: parent
        color: Theme.viewerBackground
    }

    ViewerImage {
        id: picture
        objectName: "viewerImage"
        anchors.fill: parent
        viewer: root.viewer
        pan: Qt.point(root.viewer.offset.width + root.viewer.dragOffset.width, root.viewer.offset.height + root.viewer.dragOffset.height)
        zoom: root.viewer.zoomScale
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
                root.viewer.dragChanged(translation.x, translation.y);
            }
            onActiveChanged: if (!active)
                root.viewer.dragEnded(last.x, last.y)
        }
        TapHandler {
            onDoubleTapped: root.viewer.doubleClicked()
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
        radius: Theme.radius
        color: Theme.surface
        border.width: 1
        border.color: Theme.outline

        Row {
            id: bar
            anchors.centerIn: parent
            spacing: Theme.spacingLarge
            ZoomButton {
                objectName: "zoomOut"
                icon: "minus.magnifyingglass"
                enabled: root.viewer.canZoomOut
                onClicked: root.viewer.zoomOut()
            }
            Text {
                textFormat: Text.PlainText
                objectName: "zoomText"
                width: 50
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: root.viewer.zoomText
                color: Theme.text
                font.pixelSize: Theme.smallSize
                font.weight: Font.Medium
            }
            ZoomButton {
                objectName: "zoomIn"
                icon: "plus.magnifyingglass"
                enabled: root.viewer.canZoomIn
                onClicked: root.viewer.zoomIn()
            }
            ZoomButton {
                objectName: "resetZoom"
                icon: "arrow.counterclockwise"
                onClicked: root.viewer.resetZoom()
            }
        }
    }

    component ZoomButton: IconButton {
        width: 32
        height: 32
        iconSize: Theme.largeSize
        ink: Theme.text
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// Thumbnails of a message's attached images, 300 high; a click opens the image viewer.
Flickable {
    id: strip
    required property Message message
    // The viewer window opened last from this row; holding it is enough.
    property Window imageWindowController: null
    property var images: MessageActions.images(message)

    implicitHeight: 8 + 300 + 6
    contentWidth: thumbs.implicitWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Connections {
        target: strip.message
        function onImagesChanged() {
            strip.images = MessageActions.images(strip.message);
        }
    }

    Row {
        id: thumbs
        y: 8
        spacing: 12
        Repeater {
            model: strip.images
            Item {
                id: thumb
                required property AImage modelData
                readonly property bool decoded: picture.status === ImageBytesItem.Ready
                width: decoded ? 300 * picture.sourceSize.width / picture.sourceSize.height : 400
                height: 300

                Rectangle {
                    // soft shadow
                    visible: thumb.decoded
                    x: 0
                    y: 2
                    width: parent.width
                    height: parent.height
                    radius: Theme.radius
                    color: Theme.shadow
                }
                ImageBytesItem {
                    id: picture
                    anchors.fill: parent
                    radius: Theme.radius
                    cacheKey: thumb.modelData.idText
                    // Decoded off the GUI thread to the strip's height.
                    decodeSize: Qt.size(3000, 300)
                    bytes: thumb.modelData.data
                }
                Rectangle {
                    anchors.fill: parent
                    radius: Theme.radius
                    color: thumb.decoded ? "transparent" : Theme.surface
                    border.width: thumb.decoded ? 1 : 0
                    border.color: Theme.outline
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: !thumb.decoded
                        running: visible
                        scale: 0.5
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: thumb.decoded
                    cursorShape: Qt.PointingHandCursor
                    onClicked: strip.imageWindowController = ImageViewers.open(thumb.modelData.data)
                }
            }
        }
    }
}

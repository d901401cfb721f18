import QtQuick
import Tavix

// An image of the markdown, from its web address; its description while it loads or when it
// cannot be shown. An image from a host not trusted yet waits for a click: the placeholder
// names the host, loads the image once, or trusts the host from then on.
MarkdownBlockView {
    id: block
    required property string imageUrl
    required property string imageAlt

    readonly property bool ready: picture.status === ImageBytesItem.Ready
    readonly property bool waiting: picture.status === ImageBytesItem.WaitingForClick
    readonly property real fittedWidth: ready ? Math.min(width, picture.sourceSize.width, 400 * picture.sourceSize.width / picture.sourceSize.height) : Math.min(width, 300)
    blockHeight: ready ? fittedWidth * picture.sourceSize.height / picture.sourceSize.width : waiting ? placeholder.height : altText.implicitHeight + 16

    ImageBytesItem {
        id: picture
        width: block.fittedWidth
        height: block.blockHeight
        radius: Theme.radius
        // Shown at most 400 high; decoded to that off the GUI thread.
        decodeSize: Qt.size(4000, 400)
        source: block.imageUrl
    }
    Text {
        id: altText
        visible: !block.ready && !block.waiting
        y: 8
        width: block.width
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: Theme.messageSize
        textFormat: Text.PlainText
        text: (block.imageAlt.length > 0 ? block.imageAlt : "image") + (picture.status === ImageBytesItem.Error && picture.errorString.length > 0 ? " (" + picture.errorString + ")" : "")
    }
    Rectangle {
        id: placeholder
        objectName: "imagePlaceholder"
        visible: block.waiting
        width: Math.min(block.width, Math.max(300, choices.implicitWidth + 2 * Theme.spacing))
        height: placeholderColumn.implicitHeight + 2 * Theme.spacing
        radius: Theme.radius
        color: Theme.surface
        border.width: 1
        border.color: Theme.outline
        clip: true

        Column {
            id: placeholderColumn
            x: Theme.spacing
            y: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            spacing: Theme.spacingSmall
            Text {
                visible: block.imageAlt.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.messageSize
                textFormat: Text.PlainText
                text: block.imageAlt
            }
            Row {
                id: choices
                spacing: Theme.spacingSmall
                ActionButton {
                    objectName: "loadImage"
                    kind: ActionButton.Secondary
                    compact: true
                    text: "Load image from " + picture.sourceHost
                    onClicked: picture.load(false)
                }
                ActionButton {
                    objectName: "alwaysLoadImages"
                    kind: ActionButton.Toolbar
                    compact: true
                    text: "Always"
                    onClicked: picture.load(true)
                }
            }
        }
    }
}

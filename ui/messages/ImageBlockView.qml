import QtQuick
import Tavix

// An image of the markdown, from its web address; its description while it loads or when it
// cannot be shown.
MarkdownBlockView {
    id: block
    required property string imageUrl
    required property string imageAlt

    readonly property bool ready: picture.status === ImageBytesItem.Ready
    readonly property real fittedWidth: ready ? Math.min(width, picture.sourceSize.width, 400 * picture.sourceSize.width / picture.sourceSize.height) : Math.min(width, 300)
    blockHeight: ready ? fittedWidth * picture.sourceSize.height / picture.sourceSize.width : altText.implicitHeight + 16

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
        visible: !block.ready
        y: 8
        width: block.width
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: Theme.messageSize
        textFormat: Text.PlainText
        text: (block.imageAlt.length > 0 ? block.imageAlt : "image") + (picture.status === ImageBytesItem.Error && picture.errorString.length > 0 ? " (" + picture.errorString + ")" : "")
    }
}

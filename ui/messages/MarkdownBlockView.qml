import QtQuick
import Tavix

// One block of a message's markdown, drawn by its kind.
Item {
    id: block
    required property int index
    required property string kind
    required property int level
    required property string html
    required property string language
    required property bool hasLanguage
    required property string code
    required property string codeHtml
    required property string codeBlockId
    required property string imageUrl
    required property string imageAlt

    // Whether the block reports the width it would take on one line (a prompt's bubble hugs
    // it); code, tables and images fill the column.
    property bool measured: false
    // Whether the block may still grow: its message is streaming in.
    property bool growing: false
    readonly property real naturalWidth: (loader.item as RichTextView)?.naturalWidth ?? (loader.item as QuoteBlock)?.naturalWidth ?? 100000
    readonly property real bottomMargin: kind === "code" ? 0.8 * Theme.messageSize : Theme.messageSize
    implicitHeight: loader.item ? (loader.item as Item).implicitHeight + bottomMargin : 0

    component QuoteBlock: Item {
        id: quote
        property string html
        property bool measured: false
        property bool growing: false
        readonly property real naturalWidth: quoteText.naturalWidth + 14
        implicitHeight: quoteText.implicitHeight
        Rectangle {
            width: 3
            height: parent.height
            radius: 1.5
            color: Theme.outline
        }
        RichTextView {
            id: quoteText
            x: 14
            width: parent.width - 14
            html: quote.html
            measured: quote.measured
            growing: quote.growing
            color: Theme.secondaryText
        }
    }

    // Each kind's view takes the block's width itself: a Loader given a width asks its item
    // for its implicit width, and a text edit asked that lays its whole text out twice more
    // at every change.
    Loader {
        id: loader
        sourceComponent: {
            switch (block.kind) {
            case "code":
                return codeComponent;
            case "image":
                return imageComponent;
            case "thematicBreak":
                return ruleComponent;
            case "quote":
                return quoteComponent;
            default:
                return textComponent;
            }
        }
    }

    // Qt 6.4's Loader cannot create a component of a file with `pragma ComponentBehavior:
    // Bound`, so each kind's view reaches this view's ids unbound, which Qt 6.4's qmllint
    // takes for unqualified.
    // qmllint disable unqualified
    Component {
        id: textComponent
        RichTextView {
            width: block.width
            html: block.kind === "paragraph" ? "<p style=\"line-height:125%;margin:0\">" + block.html + "</p>" : block.html
            font.pixelSize: block.kind === "heading" ? Theme.headingSize(block.level) : Theme.messageSize
            font.bold: block.kind === "heading"
            measured: block.measured
            growing: block.growing
        }
    }
    Component {
        id: quoteComponent
        QuoteBlock {
            width: block.width
            html: block.html
            measured: block.measured
            growing: block.growing
        }
    }
    Component {
        id: ruleComponent
        Item {
            width: block.width
            implicitHeight: 9
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }
    }
    Component {
        id: codeComponent
        CodeBlockView {
            width: block.width
            language: block.language
            hasLanguage: block.hasLanguage
            code: block.code
            codeHtml: block.codeHtml
            codeBlockId: block.codeBlockId
            growing: block.growing
        }
    }
    Component {
        id: imageComponent
        Item {
            id: imageBox
            width: block.width
            readonly property bool ready: picture.status === ImageBytesItem.Ready
            readonly property real fittedWidth: ready ? Math.min(width, picture.sourceSize.width, 400 * picture.sourceSize.width / picture.sourceSize.height) : Math.min(width, 300)
            implicitHeight: ready ? fittedWidth * picture.sourceSize.height / picture.sourceSize.width : altText.implicitHeight + 16
            ImageBytesItem {
                id: picture
                width: imageBox.fittedWidth
                height: parent.height
                radius: Theme.radius
                // Shown at most 400 high; decoded to that off the GUI thread.
                decodeSize: Qt.size(4000, 400)
                source: block.imageUrl
            }
            Text {
                id: altText
                visible: !imageBox.ready
                y: 8
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.messageSize
                textFormat: Text.PlainText
                text: (block.imageAlt.length > 0 ? block.imageAlt : "image") + (picture.status === ImageBytesItem.Error && picture.errorString.length > 0 ? " (" + picture.errorString + ")" : "")
            }
        }
    }
    // qmllint enable unqualified
}

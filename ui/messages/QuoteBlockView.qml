import QtQuick
import Tavix

// A quote: its text in the secondary colour behind a bar.
MarkdownBlockView {
    id: block
    required property string html

    naturalWidth: quoteText.naturalWidth + 14
    blockHeight: quoteText.implicitHeight

    Rectangle {
        width: 3
        height: quoteText.height
        radius: 1.5
        color: Theme.outline
    }
    RichTextView {
        id: quoteText
        x: 14
        width: block.width - 14
        html: block.html
        measured: block.measured
        growing: block.growing
        color: Theme.secondaryText
    }
}

import QtQuick
import Tavix

// A block of text: a paragraph, a heading, a list, a table, or raw HTML shown as text.
MarkdownBlockView {
    id: block
    required property int kind
    required property int level
    required property string html

    naturalWidth: text.naturalWidth
    blockHeight: text.implicitHeight

    // The text takes the block's width: asked for its implicit width instead, a text edit
    // lays its whole text out twice more at every change.
    RichTextView {
        id: text
        width: block.width
        html: block.kind === MarkdownBlock.Paragraph ? "<p style=\"line-height:125%;margin:0\">" + block.html + "</p>" : block.html
        font.pixelSize: block.kind === MarkdownBlock.Heading ? Theme.headingSize(block.level) : Theme.messageSize
        font.bold: block.kind === MarkdownBlock.Heading
        measured: block.measured
        growing: block.growing
    }
}

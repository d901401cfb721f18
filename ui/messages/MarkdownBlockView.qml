import QtQuick
import Tavix

// What the view of every kind of markdown block shares, and what the message's bubble asks
// of it. Each kind draws itself in a view built on this one (TextBlockView, QuoteBlockView,
// RuleBlockView, CodeBlockView, ImageBlockView); MessageContentView chooses by the kind.
Item {
    // Whether the block reports the width it would take on one line (a prompt's bubble hugs
    // it); code, tables and images fill the column.
    property bool measured: false
    // Whether the block may still grow: its message is streaming in.
    property bool growing: false
    // The width the block would take on one line.
    property real naturalWidth: 100000
    // The space below the block; the bubble leaves out the last block's.
    property real bottomMargin: Theme.messageSize
    // The height of what the block draws, without the space below it.
    property real blockHeight: 0
    implicitHeight: blockHeight + bottomMargin
}

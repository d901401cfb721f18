import QtQuick
import Tavix

// A thematic break: a line across the column.
MarkdownBlockView {
    id: block
    blockHeight: 9

    Rectangle {
        y: 4
        width: block.width
        height: 1
        color: Theme.separator
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Tavix

// A message's markdown in a rounded bubble: tinted and outlined for the user's prompts,
// invisible for answers. The block model re-renders only the blocks that change.
Item {
    id: root
    required property Message message
    // The answer is still arriving: its text is parsed from the last blocks on.
    property bool streaming: false
    // Widest the bubble may grow; a user prompt's bubble hugs shorter text.
    property real availableWidth: width
    readonly property bool isUser: message.roleName === "user"
    readonly property real horizontalPadding: 16
    readonly property real verticalPadding: 12
    readonly property alias document: blockModel

    property real widest: 0
    implicitWidth: isUser ? Math.min(availableWidth, widest + 2 * horizontalPadding) : availableWidth
    // The last block's bottom margin stays out of the bubble.
    readonly property real lastMargin: {
        const last = blocks.count > 0 ? blocks.itemAt(blocks.count - 1) as MarkdownBlockView : null;
        return last ? last.bottomMargin : 0;
    }
    implicitHeight: column.height - lastMargin + 2 * verticalPadding

    // Only a prompt's bubble hugs its text: an answer's blocks are not walked (each block
    // added would walk them all).
    function measure() {
        if (!isUser)
            return;
        let w = 0;
        for (let i = 0; i < blocks.count; ++i) {
            const item = blocks.itemAt(i) as MarkdownBlockView;
            if (item)
                w = Math.max(w, item.naturalWidth);
        }
        widest = Math.ceil(w) + 1;
    }

    MarkdownDocument {
        id: blockModel
        messageId: root.message.idText
        dark: Theme.dark
        text: root.message.content
        streaming: root.streaming
        paced: true
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusLarge
        color: root.isUser ? Theme.userBubble : "transparent"
        border.width: 1
        border.color: root.isUser ? Theme.userBubbleOutline : "transparent"
    }

    Column {
        id: column
        x: root.horizontalPadding
        y: root.verticalPadding
        width: root.width - 2 * root.horizontalPadding
        Repeater {
            id: blocks
            model: blockModel
            onItemAdded: root.measure()
            onItemRemoved: root.measure()
            // Each kind of block has a view of its own; a block that changes kind comes back
            // as a new row, so its view is chosen again.
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: MarkdownBlock.Code
                    CodeBlockView {
                        width: column.width
                        growing: root.streaming
                    }
                }
                DelegateChoice {
                    roleValue: MarkdownBlock.Image
                    ImageBlockView {
                        width: column.width
                    }
                }
                DelegateChoice {
                    roleValue: MarkdownBlock.ThematicBreak
                    RuleBlockView {
                        width: column.width
                    }
                }
                DelegateChoice {
                    roleValue: MarkdownBlock.Quote
                    QuoteBlockView {
                        width: column.width
                        measured: root.isUser
                        growing: root.streaming
                        onNaturalWidthChanged: root.measure()
                    }
                }
                // Paragraphs, headings, lists, tables and raw HTML.
                DelegateChoice {
                    TextBlockView {
                        width: column.width
                        measured: root.isUser
                        growing: root.streaming
                        onNaturalWidthChanged: root.measure()
                    }
                }
            }
        }
        PlainButton {
            id: moreButton
            objectName: "showMoreButton"
            visible: blockModel.hiddenLength > 0
            implicitWidth: moreLabel.implicitWidth + Theme.spacingLarge
            implicitHeight: moreLabel.implicitHeight + Theme.spacingSmall
            onClicked: blockModel.showMore()
            Rectangle {
                anchors.fill: parent
                radius: Theme.radiusSmall
                color: moreButton.containsMouse ? Theme.surface : "transparent"
                border.width: 1
                border.color: Theme.outline
            }
            Text {
                id: moreLabel
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: blockModel.showMoreText
                font.pixelSize: Theme.smallSize
                color: Theme.text
            }
        }
    }
}

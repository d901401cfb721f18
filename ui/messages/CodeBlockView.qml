import QtQuick
import Tavix
import QtQuick.Controls

// A fenced code block as a card: language label and copy control over the highlighted code,
// which scrolls sideways instead of wrapping.
MarkdownBlockView {
    id: block
    required property string language
    required property bool hasLanguage
    required property string code
    required property string codeHtml
    required property string codeBlockId

    bottomMargin: 0.8 * Theme.messageSize
    blockHeight: card.implicitHeight

    CodeCopyMark {
        id: copyMark
    }

    Rectangle {
        id: card
        readonly property real padding: Theme.spacing
        width: block.width
        implicitHeight: header.height + divider.height + codeArea.height
        radius: Theme.radius
        color: Theme.codeBackground
        border.width: 1
        border.color: Theme.outline

        Rectangle {
            id: header
            x: 1
            y: 1
            width: parent.width - 2
            height: Math.max(languageLabel.implicitHeight, copyControl.implicitHeight) + Theme.spacingSmall * 2
            radius: card.radius - 1
            color: Theme.codeHeader
            // Square off the header's lower corners; only the card's top is rounded.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: card.radius
                color: parent.color
            }
            Text {
                id: languageLabel
                anchors.left: parent.left
                anchors.leftMargin: card.padding
                anchors.verticalCenter: parent.verticalCenter
                text: block.hasLanguage ? block.language : "plain text"
                textFormat: Text.PlainText
                font.family: Theme.monospaceFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
                color: Theme.codeText
            }
            PlainButton {
                id: copyControl
                objectName: "copyControl"
                readonly property bool copied: copyMark.copiedId === block.codeBlockId
                anchors.right: parent.right
                anchors.rightMargin: card.padding
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: copyRow.implicitWidth
                implicitHeight: copyRow.implicitHeight
                enabled: !copied
                onClicked: copyMark.copy(block.code, block.codeBlockId)
                Row {
                    id: copyRow
                    spacing: Theme.spacingTiny
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: copyControl.copied ? "checkmark" : "doc.on.clipboard"
                        size: copyControl.copied ? Theme.captionSize : Theme.bodySize
                        color: Theme.codeText
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        visible: copyControl.copied
                        text: "Copied"
                        color: Theme.codeText
                        font.pixelSize: Theme.captionSize
                    }
                }
            }
        }
        Rectangle {
            id: divider
            anchors.top: header.bottom
            x: 1
            width: parent.width - 2
            height: 1
            color: Theme.separator
        }
        Flickable {
            id: codeArea
            anchors.top: divider.bottom
            x: 1
            width: parent.width - 2
            height: codeText.implicitHeight + 2 * card.padding + (hBar.visible ? hBar.height : 0)
            contentWidth: codeText.implicitWidth + 2 * card.padding
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.horizontal: ScrollBar {
                id: hBar
                policy: codeArea.contentWidth > codeArea.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: policy === ScrollBar.AlwaysOn
            }
            TextEdit {
                id: codeText
                x: card.padding
                y: card.padding
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.NoWrap
                font.family: Theme.monospaceFamily
                font.pixelSize: Theme.codeSize
                color: Theme.codeText
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent

                RichTextFeed {
                    target: codeText
                    html: "<pre style=\"line-height:125%\">" + block.codeHtml + "</pre>"
                    growing: block.growing
                }
            }
        }
    }
}

import QtQuick
import Tavix
import QtQuick.Controls

// A fenced code block as a card: language label and copy control over the highlighted code,
// which scrolls sideways instead of wrapping.
Rectangle {
    id: card
    required property string language
    required property bool hasLanguage
    required property string code
    required property string codeHtml
    required property string codeBlockId

    readonly property real padding: 12
    implicitHeight: header.height + divider.height + codeArea.height
    radius: 8
    color: MessageStyle.codeCardColor

    CodeCopyMark {
        id: copyMark
    }

    Rectangle {
        id: header
        width: parent.width
        height: Math.max(languageLabel.implicitHeight, 15) + 16
        radius: card.radius
        color: MessageStyle.codeHeaderBackground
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
            text: card.hasLanguage ? card.language : "plain text"
            font.family: MessageStyle.monospaceFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: MessageStyle.codeHeaderText
        }
        Item {
            id: copyControl
            objectName: "copyControl"
            readonly property bool copied: copyMark.copiedId === card.codeBlockId
            anchors.right: parent.right
            anchors.rightMargin: card.padding
            anchors.verticalCenter: parent.verticalCenter
            width: copyControl.copied ? copiedRow.implicitWidth : clipboardIcon.implicitWidth
            height: 15
            Row {
                id: copiedRow
                visible: copyControl.copied
                spacing: 1
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "\u2713"
                    color: MessageStyle.codeHeaderText
                    font.pixelSize: 11
                }
                Text {
                    text: "Copied"
                    color: MessageStyle.codeHeaderText
                    font.pixelSize: 11
                }
            }
            Text {
                id: clipboardIcon
                visible: !copyControl.copied
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2750"
                color: MessageStyle.codeHeaderText
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                enabled: !copyControl.copied
                cursorShape: Qt.PointingHandCursor
                onClicked: copyMark.copy(card.code, card.codeBlockId)
            }
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: MessageStyle.secondaryText
        opacity: 0.25
    }
    Flickable {
        id: codeArea
        anchors.top: divider.bottom
        width: parent.width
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
            font.family: MessageStyle.monospaceFamily
            font.pixelSize: MessageStyle.codeFontSize
            color: MessageStyle.primaryText
            selectionColor: MessageStyle.accent
            text: "<pre style=\"line-height:125%\">" + card.codeHtml + "</pre>"
        }
    }
}

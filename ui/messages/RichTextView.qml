import QtQuick
import Tavix

// Selectable rich text of a markdown block. The text was escaped in C++ and takes the look's
// link and code colours from the Theme; links open only through MessageActions.openLink,
// which takes http and https alone.
TextEdit {
    id: view
    property string html
    // Whether anyone needs the width the text takes on one line. Asking for it costs a second
    // layout of the whole text at every change, which a streaming answer cannot afford.
    property bool measured: false
    readonly property real naturalWidth: measured ? implicitWidth : 0
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    text: Theme.richText(html, font.pixelSize)
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.onAccent
    font.pixelSize: Theme.messageSize
    onLinkActivated: link => MessageActions.openLink(link)

    HoverHandler {
        cursorShape: view.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}

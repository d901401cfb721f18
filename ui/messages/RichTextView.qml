import QtQuick
import Tavix

// Selectable rich text of a markdown block. The text was escaped in C++; links open only
// through MessageStyle.openLink, which takes http and https alone.
TextEdit {
    id: view
    property string html
    readonly property real naturalWidth: implicitWidth
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    // Links take the accent colour of the current appearance.
    text: html.replace(/<a href=/g, "<a style=\"color:" + MessageStyle.accent + "\" href=")
    color: MessageStyle.primaryText
    selectionColor: MessageStyle.accent
    font.pixelSize: MessageStyle.baseFontSize
    onLinkActivated: link => MessageStyle.openLink(link)

    HoverHandler {
        cursorShape: view.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}

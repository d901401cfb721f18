import QtQuick
import QtQuick.Controls
import Tavix

// Selectable rich text of a markdown block. The text was escaped in C++ and takes the look's
// link and code colours from the Theme; links open only through MessageActions.followLink,
// which takes http and https alone and asks first about a link whose text names another host.
// Hovering a link shows the address it opens. While the text grows, the feed appends what it
// can rather than setting the whole text again.
TextEdit {
    id: view
    property string html
    // Whether anyone needs the width the text takes on one line. Asking for it costs a second
    // layout of the whole text at every change, which a streaming answer cannot afford.
    property bool measured: false
    readonly property real naturalWidth: measured ? implicitWidth : 0
    // Whether the text is still growing (an answer streaming in).
    property bool growing: false
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.onAccent
    font.pixelSize: Theme.messageSize
    onLinkActivated: link => MessageActions.followLink(view.textDocument, link)
    // The link under the pointer. Its whole address goes to the tool tip at every change: a
    // tip still waiting out its delay keeps the text it was shown with, and must not open on
    // the address of a link the pointer has left.
    property string pointedLink
    onLinkHovered: link => {
        view.pointedLink = link;
        if (link.length > 0)
            view.ToolTip.show(link);
        else
            view.ToolTip.hide();
    }
    ToolTip.delay: 500

    RichTextFeed {
        objectName: "feed"
        target: view
        html: Theme.richText(view.html, view.font.pixelSize)
        growing: view.growing
    }

    HoverHandler {
        cursorShape: view.pointedLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}

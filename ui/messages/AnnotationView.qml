pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// The "Annotations" control: a popover listing an answer's cited pages by title.
Item {
    id: root
    required property Message message
    // The window's marks: the message whose citations are open.
    required property ChatViewState viewState
    property bool showPopover: false
    property int annotationCount: MessageActions.annotationCount(message)
    property var entries: MessageActions.citations(message)

    visible: annotationCount > 0
    implicitWidth: visible ? trigger.implicitWidth : 0
    implicitHeight: visible ? trigger.implicitHeight : 0

    onShowPopoverChanged: {
        viewState.openedAnnotationsFor = showPopover ? MessageActions.openedAnnotationsId(message) : "";
        MessageActions.reportPopover(showPopover);
        if (showPopover)
            popover.open();
        else
            popover.close();
    }

    Connections {
        target: root.message
        function onAnnotationsChanged() {
            root.annotationCount = MessageActions.annotationCount(root.message);
            root.entries = MessageActions.citations(root.message);
        }
    }

    Row {
        id: trigger
        objectName: "annotationsTrigger"
        leftPadding: 5
        spacing: Theme.spacingTiny
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "link"
            size: Theme.bodySize
            color: Theme.secondaryText
        }
        Text {
            textFormat: Text.PlainText
            text: "Annotations"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
        TapHandler {
            onTapped: root.showPopover = !root.showPopover
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    // The cited pages, one entry each; a type of its own, so the popup can still create its
    // content only when it first opens.
    component CitationList: ScrollView {
        id: citations
        property var entries: []
        implicitWidth: 300 + 8
        implicitHeight: Math.min(entryColumn.implicitHeight, 320)
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        Column {
            id: entryColumn
            width: 308
            Repeater {
                model: citations.entries
                Column {
                    id: entry
                    required property var modelData
                    width: entryColumn.width
                    Text {
                        width: Math.min(implicitWidth, 300) + 8
                        padding: 4
                        text: entry.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySize
                        color: Theme.link
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        ToolTip.visible: citationHover.hovered
                        ToolTip.text: entry.modelData.url
                        ToolTip.delay: 500
                        TapHandler {
                            onTapped: MessageActions.followTextLink(entry.modelData.title, entry.modelData.url)
                        }
                        HoverHandler {
                            id: citationHover
                            cursorShape: Qt.PointingHandCursor
                        }
                    }
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Theme.separator
                    }
                }
            }
        }
    }

    Popup {
        id: popover
        objectName: "annotationsPopover"
        y: trigger.height + 4
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: root.showPopover = false
        background: Rectangle {
            radius: Theme.radius
            color: Theme.popup
            border.width: 1
            border.color: Theme.outline
        }
        contentItem: CitationList {
            entries: root.entries
        }
    }
}

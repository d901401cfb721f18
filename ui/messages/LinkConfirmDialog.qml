import QtQuick
import QtQuick.Controls
import Tavix

// Asks before opening a link whose text names another host than the one it opens: the host it
// really opens, large, and the whole address under it. Escape cancels, as Cancel does.
Popup {
    id: dialog
    objectName: "linkConfirm"
    parent: Overlay.overlay
    anchors.centerIn: parent
    // A long address wraps rather than reaching past the window.
    readonly property real textWidth: parent ? parent.width - 4 * Theme.spacingHuge : 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: Theme.spacingHuge
    onClosed: MessageActions.cancelPendingLink()

    Connections {
        target: MessageActions
        function onPendingLinkChanged() {
            if (MessageActions.pendingLink.length > 0)
                dialog.open();
            else
                dialog.close();
        }
    }

    background: Rectangle {
        color: Theme.popup
        radius: Theme.radiusLarge
        border.width: 1
        border.color: Theme.outline
    }
    contentItem: Column {
        spacing: Theme.spacingLarge
        Text {
            textFormat: Text.PlainText
            text: "Open link?"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
        Text {
            objectName: "linkConfirmHost"
            width: Math.min(implicitWidth, dialog.textWidth)
            textFormat: Text.PlainText
            text: MessageActions.pendingHost
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
            color: Theme.text
            wrapMode: Text.WrapAnywhere
        }
        Text {
            objectName: "linkConfirmAddress"
            width: Math.min(implicitWidth, dialog.textWidth)
            textFormat: Text.PlainText
            text: MessageActions.pendingLink
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            wrapMode: Text.WrapAnywhere
        }
        Row {
            anchors.right: parent.right
            spacing: Theme.spacingSmall
            ActionButton {
                objectName: "linkConfirmCancel"
                kind: ActionButton.Secondary
                text: "Cancel"
                onClicked: MessageActions.cancelPendingLink()
            }
            ActionButton {
                objectName: "linkConfirmOpen"
                text: "Open"
                onClicked: MessageActions.openPendingLink()
            }
        }
    }
}

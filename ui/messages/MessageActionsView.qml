import QtQuick
import Tavix

// The bar under a message: "Copy" (window-wide "Copied" mark for 2 s) and the citations.
Row {
    id: root
    required property Message message
    // The window's marks: its textCopiedId and openedAnnotationsFor are read and written.
    required property ChatViewState viewState
    readonly property bool copied: viewState.textCopiedId === message.idText
    spacing: Theme.spacing

    PlainButton {
        id: copyButton
        objectName: "copyButton"
        visible: root.message.hasContent
        implicitWidth: copyLabel.implicitWidth + Theme.spacingLarge
        implicitHeight: copyLabel.implicitHeight + Theme.spacingSmall
        onClicked: MessageActions.copyMessage(root.viewState, root.message)
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusSmall
            color: copyButton.containsMouse ? Theme.surface : "transparent"
        }
        Row {
            id: copyLabel
            anchors.centerIn: parent
            spacing: Theme.spacingTiny
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.copied ? "checkmark" : "doc.on.doc"
                size: Theme.smallSize
                color: Theme.secondaryText
            }
            Text {
                textFormat: Text.PlainText
                objectName: "copyText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.copied ? "Copied" : "Copy"
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }
    }

    AnnotationView {
        message: root.message
        viewState: root.viewState
    }
}

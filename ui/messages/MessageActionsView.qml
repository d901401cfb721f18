import QtQuick
import Tavix

// The bar under a message: "Copy" (window-wide "Copied" mark for 2 s) and the citations.
Row {
    id: root
    required property Message message
    // The chat controller: its textCopiedId and openedAnnotationsFor are read and written.
    required property ContentView contentView
    readonly property bool copied: contentView.textCopiedId === message.idText
    spacing: 12

    Rectangle {
        id: copyButton
        objectName: "copyButton"
        visible: root.message.hasContent
        width: copyLabel.implicitWidth + 16
        height: copyLabel.implicitHeight + 8
        radius: 6
        color: MessageStyle.controlBackground
        Row {
            id: copyLabel
            anchors.centerIn: parent
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.copied ? "\u2713" : "\u2750"
                font.pixelSize: 12
                color: MessageStyle.secondaryText
            }
            Text {
                objectName: "copyText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.copied ? "Copied" : "Copy"
                font.pixelSize: 11
                color: MessageStyle.secondaryText
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: MessageActions.copyMessage(root.contentView, root.message)
        }
    }

    AnnotationView {
        message: root.message
        contentView: root.contentView
    }
}

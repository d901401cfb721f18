pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// One notice: the kind's icon and a one-line message in white on the kind's colour.
Item {
    id: toast

    // The same cases, in the same order, as ToastController.ToastType.
    enum ToastType {
        Success,
        Error,
        Info
    }

    property string message
    property int type: ToastView.ToastType.Success
    readonly property color ink: [Theme.onSuccess, Theme.onDestructive, Theme.onAccent][type] ?? Theme.onAccent

    // From the text's natural width, so a narrow host elides the text instead of wrapping it.
    implicitWidth: label.implicitWidth + Theme.bodySize + 8 + 24
    implicitHeight: Math.max(label.implicitHeight, Theme.bodySize) + 16

    // A soft shadow below the notice, offset 4 down.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            x: -index * 2
            y: 4 - index * 2
            width: toast.width + index * 4
            height: toast.height + index * 4
            radius: 6 + index * 2
            color: Theme.shadow
            opacity: 1 / 3
        }
    }

    Rectangle {
        objectName: "toastBackground"
        anchors.fill: parent
        radius: Theme.radiusSmall
        color: Theme.toastColor(toast.type)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            objectName: "toastIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: ["checkmark.circle.fill", "xmark.circle.fill", "info.circle.fill"][toast.type] ?? ""
            size: Theme.bodySize
            color: toast.ink
        }
        Text {
            id: label
            objectName: "toastText"
            anchors.verticalCenter: parent.verticalCenter
            text: toast.message
            color: toast.ink
            font.pixelSize: Theme.smallSize
            font.weight: Font.Medium
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            width: Math.min(implicitWidth, toast.width - Theme.bodySize - 8 - 24)
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// One notice: the kind's icon and a one-line message in white on the kind's colour.
Item {
    id: toast

    // The same cases, in the same order, as ToastModifier.ToastType.
    enum ToastType {
        Success,
        Error,
        Info
    }

    property string message
    property int type: ToastView.ToastType.Success

    // From the text's natural width, so a narrow host elides the text instead of wrapping it.
    implicitWidth: label.implicitWidth + 14 + 8 + 24
    implicitHeight: Math.max(label.implicitHeight, 14) + 16

    // A soft shadow below the notice, black at 0.15, offset 4 down.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            x: -index * 2
            y: 4 - index * 2
            width: toast.width + index * 4
            height: toast.height + index * 4
            radius: 6 + index * 2
            color: "black"
            opacity: AgentTheme.toastShadowOpacity / 3
        }
    }

    Rectangle {
        objectName: "toastBackground"
        anchors.fill: parent
        radius: 6
        color: AgentTheme.toastColor(toast.type)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Symbol {
            objectName: "toastIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: AgentTheme.toastSymbols[toast.type] ?? ""
            size: 14
            color: "white"
        }
        Text {
            id: label
            objectName: "toastText"
            anchors.verticalCenter: parent.verticalCenter
            text: toast.message
            color: "white"
            font.pixelSize: 12
            font.weight: Font.Medium
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            width: Math.min(implicitWidth, toast.width - 14 - 8 - 24)
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }
}

import QtQuick
import Tavix

// Lays a ToastController's notice over its host: fill the host with it and keep it above the
// content. The notice slides in from the top edge to the top-right corner while fading in,
// and leaves the same way; the controller decides when.
Item {
    id: overlay

    property ToastController controller
    readonly property bool shown: controller !== null && controller.show
    readonly property alias toastView: toast

    z: 1000

    ToastView {
        id: toast
        objectName: "toast"
        anchors.right: parent.right
        anchors.rightMargin: 16
        width: Math.min(implicitWidth, overlay.width - 32)
        message: overlay.controller ? overlay.controller.message : ""
        type: overlay.controller ? overlay.controller.type : ToastView.ToastType.Success
        y: overlay.shown ? 12 : -height
        opacity: overlay.shown ? 1 : 0
        visible: opacity > 0

        Behavior on y  {
            NumberAnimation {
                duration: Theme.toastAnimation
                easing.type: Easing.OutBack
                easing.overshoot: 0.6
            }
        }
        Behavior on opacity  {
            NumberAnimation {
                duration: Theme.toastAnimation
            }
        }
    }
}

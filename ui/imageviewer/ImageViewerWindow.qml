import QtQuick
import QtQuick.Window
import Tavix

// A window of its own for one image. Escape closes it; Ctrl with +, =, - or 0 zooms.
ThemedWindow {
    id: window
    required property ImageViewerState viewer
    width: 800
    height: 600
    title: qsTr("Image Viewer", "Image viewer window title")
    color: Theme.viewerBackground
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowMaximizeButtonHint

    ImageViewerView {
        anchors.fill: parent
        focus: true
        viewer: window.viewer
        Keys.onPressed: event => {
            event.accepted = window.viewer.handleKey(event.key, event.modifiers, event.text);
        }
    }
}

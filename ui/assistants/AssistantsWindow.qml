import QtQuick
import Tavix

// The assistants window, over the store's main context, in the app's look.
ThemedWindow {
    id: window
    required property RecordStore recordStore
    objectName: "AgentView"
    title: "Assistants"
    width: 900
    height: 640

    // Closed as every secondary window is: Ctrl+W, or Escape where nothing inside takes it.
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    AgentView {
        anchors.fill: parent
        focus: true
        recordStore: window.recordStore
        Keys.onEscapePressed: window.close()
    }
}

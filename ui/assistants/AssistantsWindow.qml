import QtQuick
import Tavix

// The assistants window, over the store's main context, in the app's look.
ThemedWindow {
    id: window
    required property RecordStore recordStore
    objectName: "AgentView"
    title: "Assistances"
    width: 900
    height: 640

    AgentView {
        anchors.fill: parent
        recordStore: window.recordStore
    }
}

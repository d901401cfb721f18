import QtQuick
import Tavix

// The assistants window, over the store's main context; it follows the chat window's
// appearance.
Window {
    objectName: "AgentView"
    title: "Assistances"
    width: 900
    height: 640
    color: Theme.chatBackground

    AgentView {
        anchors.fill: parent
        modelContext: AppState.modelContext
    }
    Binding {
        target: AgentTheme
        property: "dark"
        value: Theme.dark
    }
}

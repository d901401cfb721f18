import QtQuick
import QtQuick.Controls
import Tavix

// Shown in place of the composer while no request can succeed: no key for OpenRouter and no
// server of one's own. Says what to do and opens the settings.
Rectangle {
    id: root
    // Opens the settings.
    required property AppState appState
    implicitHeight: column.implicitHeight + 48
    radius: Theme.radiusLarge
    color: Theme.surface
    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 10
        Label {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Tavix needs an OpenRouter API key, or a server of your own, to answer"
            font.weight: Font.Medium
            wrapMode: Text.Wrap
            color: Theme.text
        }
        Label {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Add your key, or point Tavix at a local server such as llama.cpp or Ollama (no key needed), in Settings."
            wrapMode: Text.Wrap
            color: Theme.secondaryText
        }
        ActionButton {
            objectName: "openSettings"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Open Settings…"
            onClicked: root.appState.openWindow("Settings")
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// The settings window: the server and key, and the hosts images load from unasked
// ("Connection"), and what the local account spent ("Usage").
ThemedWindow {
    id: window
    objectName: "Settings"
    required property ConnectionSettings connectionSettings
    required property UsageHistory usageHistory
    required property ModelListUpdater modelList
    required property RemoteImagePolicy imagePolicy
    // The page shown: 0 connection, 1 usage.
    property alias page: tabs.currentIndex
    title: "Tavix Settings"
    width: 640
    height: 680
    minimumWidth: 480
    minimumHeight: 480

    // Closed as every secondary window is: Ctrl+W, or Escape where nothing inside takes it
    // (an open menu or dialog closes first).
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        focus: true
        Keys.onEscapePressed: window.close()
        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton {
                objectName: "connectionTab"
                text: "Connection"
            }
            TabButton {
                objectName: "usageTab"
                text: "Usage"
            }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            ConnectionPage {
                settings: window.connectionSettings
                modelList: window.modelList
                imagePolicy: window.imagePolicy
            }
            UsagePage {
                usage: window.usageHistory
            }
        }
    }
}

import QtQuick
import Tavix

// The welcome shown in an empty chat: a greeting, the way to the assistants and web search.
Item {
    id: root
    // Opens the assistants window.
    required property AppState appState
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    Column {
        id: column
        anchors.centerIn: parent
        spacing: Theme.spacingHuge
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Welcome to Tavix"
            font.pixelSize: Theme.displaySize
            font.bold: true
            color: Theme.text
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            Item {
                width: 20 + 16
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "badge"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    radius: 10
                    color: Theme.text
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: "TX"
                        font.pixelSize: Theme.captionSize
                        color: Theme.window
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 10
                rightPadding: 10
                text: "Create Your Assistant"
                font.pixelSize: Theme.headlineSize
                color: Theme.secondaryText
            }
            Item {
                width: 12
                height: 1
            }
            ActionButton {
                objectName: "openAssistants"
                anchors.verticalCenter: parent.verticalCenter
                text: "Open Assistants"
                onClicked: root.appState.openWindow("AgentView")
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                size: Theme.headlineSize
                color: Theme.secondaryText
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 5
                rightPadding: 5
                text: "/"
                font.pixelSize: Theme.headlineSize
                color: Theme.secondaryText
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                size: Theme.headlineSize
                color: Theme.link
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 12
                text: "Use Web Search to get real-time, up-to-date information"
                font.pixelSize: Theme.headlineSize
                color: Theme.secondaryText
            }
        }
    }
}

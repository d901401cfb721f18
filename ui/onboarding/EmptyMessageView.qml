import QtQuick
import Tavix

// The welcome shown in an empty chat: a greeting, the way to the assistants and web search.
Item {
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 24
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Welcome to Tavix"
            font.pixelSize: 48
            font.bold: true
            color: Theme.primary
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
                    color: Theme.dark ? Theme.white : Theme.black
                    Text {
                        anchors.centerIn: parent
                        text: "TX"
                        font.pixelSize: 10
                        color: Theme.dark ? Theme.black : Theme.white
                    }
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 10
                rightPadding: 10
                text: "Create your Assistance"
                font.pixelSize: 18
                color: Theme.secondary
            }
            Item {
                width: 12
                height: 1
            }
            PlainButton {
                objectName: "openAssistance"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: openLabel.implicitWidth + 32
                implicitHeight: openLabel.implicitHeight + 16
                onClicked: AppState.openWindow("AgentView")
                Rectangle {
                    anchors.fill: parent
                    radius: Theme.radius
                    color: Theme.accent
                }
                Text {
                    id: openLabel
                    anchors.centerIn: parent
                    text: "Open Assistance"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: Theme.white
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                size: 18
                color: Theme.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 5
                rightPadding: 5
                text: "/"
                font.pixelSize: 18
                color: Theme.secondary
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                size: 18
                color: Theme.blue
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 12
                text: "Use Web Search to get real-time, up-to-date information"
                font.pixelSize: 18
                color: Theme.secondary
            }
        }
    }
}

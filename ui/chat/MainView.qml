import QtQuick

// The main window's root view; a placeholder until the chat window lands.
Item {
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(41 / 255, 42 / 255, 47 / 255, 1)
        Text {
            anchors.centerIn: parent
            color: "white"
            text: "Tavix"
        }
    }
}

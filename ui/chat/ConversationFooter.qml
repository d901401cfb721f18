import QtQuick

// The space below the conversation's last message; the conversation sizes it.
Item {
    objectName: "scroll-bottom-anchor"
}

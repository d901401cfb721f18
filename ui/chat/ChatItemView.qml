pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// One chat in the sidebar: title and date, selection mark, rename in place and delete.
Item {
    id: root
    required property AiChat chat
    property AiChat selectedChat: null
    property AiChat editingChat: null
    readonly property bool selected: ChatRules.sameRecord(selectedChat, chat)
    readonly property bool editing: ChatRules.sameRecord(editingChat, chat)
    // The title when editing began: cancel puts it back.
    property string titleBeforeEditing

    signal selectChat(AiChat chat)
    signal editChat(AiChat chat)
    signal save
    signal deleteChat

    function commit() {
        root.save();
        root.editChat(null);
    }
    function cancel() {
        if (root.chat.title !== root.titleBeforeEditing)
            root.chat.title = root.titleBeforeEditing;
        root.editChat(null);
    }

    onEditingChanged: if (editing)
        titleBeforeEditing = chat.title

    implicitHeight: Math.max(Theme.chatRowMinHeight, content.implicitHeight + 20)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                menuMaker.active = true;
                (menuMaker.object as Menu).popup();
            } else
                root.selectChat(root.chat);
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: Theme.radius
        color: root.selected && !root.editing ? Theme.selectedRow : "transparent"
        border.width: 1
        border.color: root.selected && !root.editing ? Theme.selectedOutline : "transparent"

        Row {
            id: content
            visible: !root.editing
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: root.selected ? Theme.accent : Theme.outline
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 18
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    objectName: "chatTitle"
                    width: parent.width
                    text: root.chat.title
                    font.pixelSize: Theme.bodySize
                    font.weight: root.selected ? Font.Medium : Font.Normal
                    color: root.selected ? Theme.text : Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "chatDate"
                    text: ChatRules.chatDate(root.chat.createdAt, root.chat.updatedAt)
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondaryText
                }
            }
        }

        // Made when editing begins, as the menu is when first asked for: a sidebar of many
        // chats starts without a rename field and a menu per row. (Qt 6.4's Loader cannot make
        // a component of this file: the field is the one item of a Repeater.)
        Repeater {
            model: root.editing ? 1 : 0
            Row {
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                // Focus once the field is in place.
                Timer {
                    interval: 0
                    running: true
                    onTriggered: renameField.forceActiveFocus()
                }
                TextField {
                    id: renameField
                    objectName: "renameField"
                    width: parent.width - 56
                    placeholderText: "Rename"
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                    background: null
                    text: root.chat.title
                    onTextEdited: root.chat.title = text
                    onAccepted: root.commit()
                }
                IconButton {
                    objectName: "renameCommit"
                    width: 20
                    height: 20
                    icon: "checkmark.circle.fill"
                    iconSize: Theme.largeSize
                    ink: Theme.success
                    onClicked: root.commit()
                }
                IconButton {
                    objectName: "renameCancel"
                    width: 20
                    height: 20
                    icon: "xmark.circle.fill"
                    iconSize: Theme.largeSize
                    ink: Theme.secondaryText
                    onClicked: root.cancel()
                }
            }
        }
    }

    Instantiator {
        id: menuMaker
        active: false
        Menu {
            parent: root
            MenuAction {
                text: "Rename"
                onTriggered: root.editChat(root.chat)
            }
            MenuSeparator {
            }
            MenuAction {
                objectName: "deleteChat"
                text: "Delete"
                destructive: true
                onTriggered: root.deleteChat()
            }
        }
    }
}

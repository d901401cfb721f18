pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// The sidebar: "New Chat", the search field, the chat list and the account menu.
Rectangle {
    id: root
    required property ContentView controller
    required property AuthenticationViewModel auth
    readonly property alias chatList: list
    readonly property alias searchField: search

    color: Theme.alpha(Theme.controlBackground, Theme.sidebarOpacity)

    // The window's commands, with their keys; the account menu lists them.
    Action {
        id: newChatAction
        objectName: "newChatAction"
        text: "New Chat"
        shortcut: "Ctrl+N"
        onTriggered: root.controller.selectedChat = null
    }
    Action {
        id: searchAction
        objectName: "searchAction"
        text: "Search Chats"
        shortcut: "Ctrl+F"
        onTriggered: search.forceActiveFocus()
    }
    Action {
        id: stopAction
        objectName: "stopAction"
        text: "Stop Answer"
        shortcut: "Escape"
        enabled: !!root.controller && root.controller.isLoadingFor !== ""
        onTriggered: root.controller.onStopGeneration()
    }
    Action {
        id: settingsAction
        objectName: "settingsAction"
        text: "Settings…"
        shortcut: "Ctrl+,"
        onTriggered: AppState.openWindow("Settings")
    }
    Action {
        id: quitAction
        objectName: "quitAction"
        text: "Quit Tavix"
        shortcut: "Ctrl+Q"
        // Closing the main window quits: answers still arriving are stopped and booked,
        // and unsaved changes hold it back.
        onTriggered: root.Window.window.close()
    }

    // A menu entry for one of the commands, with its key.
    component CommandItem: MenuItem {
        id: item
        contentItem: RowLayout {
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: item.text
                font: item.font
                color: item.enabled ? Theme.primary : Theme.secondary
            }
            Text {
                text: item.action ? item.action.shortcut : ""
                font: item.font
                color: Theme.secondary
            }
        }
    }

    function deleteChatAt(chat: AiChat) {
        const position = ChatRules.positionOf(root.controller.filteredChats, chat);
        if (position >= 0)
            root.controller.onDeleteChats([position]);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            PlainButton {
                objectName: "newChat"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: newChatRow.implicitWidth + 16
                implicitHeight: newChatRow.implicitHeight + 8
                onClicked: root.controller.selectedChat = null
                Rectangle {
                    anchors.fill: parent
                    radius: Theme.radiusSmall
                    color: parent.containsMouse ? Theme.alpha(Theme.secondary, Theme.tintOpacity) : "transparent"
                }
                Row {
                    id: newChatRow
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "square.and.pencil"
                        size: 12
                        color: Theme.primary
                    }
                    Text {
                        text: "New Chat"
                        font.pixelSize: 12
                        color: Theme.primary
                    }
                }
            }
        }

        // Search field.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            implicitHeight: searchRow.implicitHeight + 16
            radius: Theme.radiusLarge
            color: Theme.alpha(Theme.controlBackground, Theme.fieldOpacity)
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                SymbolIcon {
                    name: "magnifyingglass"
                    size: 14
                    color: Theme.secondary
                }
                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search chats"
                    placeholderTextColor: Theme.secondary
                    font.pixelSize: 14
                    color: Theme.primary
                    background: null
                    padding: 0
                    text: root.controller ? root.controller.searchChat : ""
                    onTextEdited: root.controller.searchChat = text
                }
            }
        }

        ListView {
            id: list
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.controller ? root.controller.filteredChats : null
            ScrollBar.vertical: ScrollBar {
            }
            delegate: ChatItemView {
                id: row
                required property AiChat record
                width: list.width
                chat: record
                selectedChat: root.controller ? root.controller.selectedChat : null
                editingChat: root.controller ? root.controller.editingChat : null
                onSelectChat: chat => {
                    search.focus = false;
                    root.controller.selectedChat = chat;
                }
                onEditChat: chat => root.controller.editingChat = chat
                onSave: root.controller.onSaveContext()
                onDeleteChat: root.deleteChatAt(row.record)
            }
            NumberAnimation {
                id: scrollToTop
                target: list
                property: "contentY"
                duration: Theme.scrollAnimation
                easing.type: Easing.InOutQuad
            }
            // On the next turn of the loop, once the new row is laid out.
            Timer {
                id: scrollLater
                interval: 0
                onTriggered: {
                    scrollToTop.to = list.originY;
                    scrollToTop.restart();
                }
            }
            function scrollToTopLater() {
                if (count > 0)
                    scrollLater.restart();
            }
        }
        Connections {
            target: root.controller
            function onScrollToTopTriggerChanged() {
                list.scrollToTopLater();
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        // Account area.
        PlainButton {
            id: account
            objectName: "accountButton"
            Layout.fillWidth: true
            implicitHeight: accountRow.implicitHeight + 20
            pointingHand: false
            onClicked: accountMenu.popup(account, 0, -accountMenu.implicitHeight)
            RowLayout {
                id: accountRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                SymbolIcon {
                    name: "person.circle.fill"
                    size: 20
                    color: Theme.secondary
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "userName"
                        width: parent.width
                        text: root.auth && root.auth.userName ? root.auth.userName : "User"
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: Theme.primary
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "versionLabel"
                        text: "v" + ChatRules.appVersion
                        font.pixelSize: 10
                        color: Theme.secondary
                    }
                }
                SymbolIcon {
                    name: "chevron.up.chevron.down"
                    size: 10
                    color: Theme.secondary
                }
            }
            Menu {
                id: accountMenu
                objectName: "accountMenu"
                CommandItem {
                    action: newChatAction
                }
                CommandItem {
                    action: searchAction
                }
                CommandItem {
                    action: stopAction
                }
                MenuSeparator {
                }
                CommandItem {
                    objectName: "openSettings"
                    action: settingsAction
                }
                MenuSeparator {
                }
                MenuItem {
                    objectName: "deleteAllChats"
                    text: "Delete All Chats"
                    onTriggered: root.controller.onDeleteChats(ChatRules.allPositions(root.controller.filteredChats ? root.controller.filteredChats.count : 0))
                }
                MenuSeparator {
                }
                MenuItem {
                    objectName: "signOut"
                    text: "Sign Out"
                    onTriggered: root.auth.signOut()
                }
                CommandItem {
                    action: quitAction
                }
            }
        }
    }
}

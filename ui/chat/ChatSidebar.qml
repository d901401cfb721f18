pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// The sidebar: "New Chat", the search field, the chat list and the account menu.
Rectangle {
    id: root
    required property ChatListController chatList
    // The answer under way, for Stop.
    required property AnswerController answers
    // Opens the settings.
    required property AppState appState
    required property AccountController auth
    readonly property alias listView: list
    readonly property alias searchField: search

    color: Theme.sidebar

    // The window's commands, with their keys; the account menu lists them.
    Action {
        id: newChatAction
        objectName: "newChatAction"
        text: "New Chat"
        shortcut: "Ctrl+N"
        onTriggered: root.chatList.selectedChat = null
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
        enabled: !!root.answers && root.answers.isLoadingFor !== ""
        onTriggered: root.answers.stop()
    }
    Action {
        id: settingsAction
        objectName: "settingsAction"
        text: "Settings…"
        shortcut: "Ctrl+,"
        onTriggered: root.appState.openWindow("Settings")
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

    // A chat deleted from its menu is asked about first, by its title.
    function deleteChatAt(chat: AiChat) {
        confirmDeleteAll.askOne(chat);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            ActionButton {
                objectName: "newChat"
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacing
                anchors.verticalCenter: parent.verticalCenter
                kind: ActionButton.Toolbar
                compact: true
                icon: "square.and.pencil"
                text: "New Chat"
                onClicked: root.chatList.selectedChat = null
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
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                SymbolIcon {
                    name: "magnifyingglass"
                    size: Theme.bodySize
                    color: Theme.secondaryText
                }
                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search chats"
                    placeholderTextColor: Theme.secondaryText
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                    background: null
                    padding: 0
                    text: root.chatList ? root.chatList.searchChat : ""
                    onTextEdited: root.chatList.searchChat = text
                }
            }
        }

        ListView {
            id: list
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.chatList ? root.chatList.filteredChats : null
            ScrollBar.vertical: ScrollBar {
            }
            delegate: ChatItemView {
                id: row
                required property AiChat record
                width: list.width
                chat: record
                selectedChat: root.chatList ? root.chatList.selectedChat : null
                editingChat: root.chatList ? root.chatList.editingChat : null
                onSelectChat: chat => {
                    search.focus = false;
                    root.chatList.selectedChat = chat;
                }
                onEditChat: chat => root.chatList.editingChat = chat
                onSave: root.chatList.save()
                onDeleteChat: root.deleteChatAt(row.record)
            }
            NumberAnimation {
                id: scrollToTop
                target: list
                property: "contentY"
                duration: Theme.scrollAnimation
                easing.type: Easing.InOutQuad
                // Rows above may have been laid out on the way: the top is where they start.
                onFinished: list.positionViewAtBeginning()
            }
            // On the next turn of the loop, once the new row is laid out.
            Timer {
                id: scrollLater
                interval: 0
                onTriggered: {
                    const from = list.contentY;
                    list.positionViewAtBeginning();
                    scrollToTop.to = list.contentY;
                    list.contentY = from;
                    scrollToTop.restart();
                }
            }
            function scrollToTopLater() {
                if (count > 0)
                    scrollLater.restart();
            }
        }
        Connections {
            target: root.chatList
            function onScrollToTopRequested() {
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
                    size: Theme.headlineSize + 2
                    color: Theme.secondaryText
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "userName"
                        width: parent.width
                        text: root.auth && root.auth.userName ? root.auth.userName : "User"
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.Medium
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "versionLabel"
                        text: "v" + ChatRules.appVersion
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                }
                SymbolIcon {
                    name: "chevron.up.chevron.down"
                    size: Theme.captionSize
                    color: Theme.secondaryText
                }
            }
            Menu {
                id: accountMenu
                objectName: "accountMenu"
                MenuAction {
                    action: newChatAction
                }
                MenuAction {
                    action: searchAction
                }
                MenuAction {
                    action: stopAction
                }
                MenuSeparator {
                }
                MenuAction {
                    objectName: "openSettings"
                    action: settingsAction
                }
                MenuSeparator {
                }
                MenuAction {
                    objectName: "deleteAllChats"
                    text: "Delete All Chats"
                    destructive: true
                    onTriggered: {
                        const count = root.chatList.filteredChats ? root.chatList.filteredChats.count : 0;
                        // Nothing to lose in an empty list: nothing is asked, and the selection
                        // is cleared all the same.
                        if (count === 0)
                            root.chatList.selectedChat = null;
                        else
                            confirmDeleteAll.ask(count);
                    }
                }
                MenuSeparator {
                }
                MenuAction {
                    objectName: "signOut"
                    text: "Sign Out"
                    onTriggered: root.auth.signOut()
                }
                MenuAction {
                    action: quitAction
                }
            }
        }
    }

    // Deleting cannot be undone: it is asked first, naming the chat, or how many go when
    // every chat the list shows does.
    Popup {
        id: confirmDeleteAll
        objectName: "confirmDeleteAll"
        property int count: 0
        // The one chat asked about; null when every chat the list shows goes.
        property AiChat chat: null
        function ask(chats: int) {
            chat = null;
            count = chats;
            open();
        }
        function askOne(one: AiChat) {
            chat = one;
            count = 1;
            open();
        }
        function confirm() {
            close();
            if (chat) {
                const position = ChatRules.positionOf(root.chatList.filteredChats, chat);
                if (position >= 0)
                    root.chatList.deleteChats([position]);
            } else {
                root.chatList.deleteChats(ChatRules.allPositions(count));
            }
            chat = null;
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: Theme.spacingHuge
        background: Rectangle {
            color: Theme.popup
            radius: Theme.radiusLarge
            border.width: 1
            border.color: Theme.outline
        }
        contentItem: Column {
            spacing: Theme.spacingLarge
            Text {
                objectName: "confirmDeleteAllQuestion"
                textFormat: Text.PlainText
                width: Math.min(implicitWidth, 420)
                wrapMode: Text.Wrap
                text: confirmDeleteAll.chat ? "Delete \u201C" + (confirmDeleteAll.chat.title || "New Chat") + "\u201D?" : confirmDeleteAll.count === 1 ? "Delete 1 chat?" : "Delete all " + confirmDeleteAll.count + " chats?"
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                textFormat: Text.PlainText
                text: (confirmDeleteAll.count === 1 ? "Its" : "Their") + " messages and images go too. This cannot be undone."
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
            Row {
                anchors.right: parent.right
                spacing: Theme.spacingSmall
                ActionButton {
                    objectName: "cancelDeleteAll"
                    kind: ActionButton.Secondary
                    text: "Cancel"
                    onClicked: confirmDeleteAll.close()
                }
                ActionButton {
                    objectName: "confirmDeleteAllButton"
                    kind: ActionButton.Destructive
                    icon: "trash"
                    text: confirmDeleteAll.count === 1 ? "Delete Chat" : "Delete " + confirmDeleteAll.count + " Chats"
                    onClicked: confirmDeleteAll.confirm()
                }
            }
        }
    }
}

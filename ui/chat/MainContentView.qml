pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// The chat window: sidebar and detail pane (conversation, composer or balance notice),
// with the update and balance pills.
SplitView {
    id: root
    required property AppState appState
    required property ChatListController chatList
    required property ComposerController composer
    required property AnswerController answers
    required property AccountController auth
    readonly property alias sidebar: sidebar
    readonly property real balance: auth ? auth.currentBalance : 0
    readonly property bool showsComposer: ChatRules.showsComposer(balance)
    // No key and no server of one's own: the composer gives way to what to do.
    readonly property bool needsSetup: !!appState.connectionSettings && appState.connectionSettings.needsSetup
    // The composer waits for the stored key, so it does not show and vanish at start.
    readonly property bool connectionKnown: !appState.connectionSettings || appState.connectionSettings.loaded

    orientation: Qt.Horizontal

    // The pointer, the open citations and the copied marks of this window's rows.
    ChatViewState {
        id: viewState
    }
    handle: Rectangle {
        implicitWidth: 1
        color: Theme.separator
    }

    // The assistant follows the chat: a chat with an assistant brings it along.
    function followChatAgent() {
        const chat = root.chatList ? root.chatList.selectedChat : null;
        if (chat && chat.agent)
            root.composer.selectedAgent = chat.agent;
    }
    Connections {
        target: root.chatList
        function onSelectedChatChanged() {
            root.followChatAgent();
        }
    }
    Component.onCompleted: followChatAgent()

    ChatSidebar {
        id: sidebar
        objectName: "sidebar"
        SplitView.minimumWidth: Theme.sidebarMinWidth
        SplitView.preferredWidth: Theme.sidebarIdealWidth
        chatList: root.chatList
        answers: root.answers
        appState: root.appState
        auth: root.auth
    }

    Rectangle {
        id: detail
        objectName: "detailPane"
        SplitView.fillWidth: true
        color: Theme.window

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Detail toolbar: update and balance pills.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 16
                    Pill {
                        objectName: "updatePill"
                        visible: root.auth ? root.auth.updateAvailable : false
                        kind: ActionButton.Tinted
                        icon: "arrow.down.circle.fill"
                        text: "Update Available"
                    }
                    Pill {
                        objectName: "balancePill"
                        kind: ActionButton.Secondary
                        icon: "dollarsign.circle"
                        text: root.auth ? root.auth.balanceText : ""
                    }
                }
            }

            ConversationView {
                id: conversation
                objectName: "conversation"
                Layout.fillWidth: true
                Layout.fillHeight: true
                chatList: root.chatList
                answers: root.answers
                viewState: viewState
                currentBalance: root.balance
                // The composer sits below this area, so the button only clears the edge.
                scrollButtonBottomMargin: 20
                appState: root.appState
            }

            Divider {
                Layout.fillWidth: true
                visible: root.showsComposer
            }
            // The composer is the one item of a Repeater while it shows: a Loader of Qt 6.4
            // cannot make a component of a file whose components are bound to it.
            Repeater {
                model: root.showsComposer && root.connectionKnown && !root.needsSetup ? 1 : 0
                ChatInputView {
                    objectName: "composer"
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    text: root.composer ? root.composer.message : ""
                    selectedAgent: root.composer ? root.composer.selectedAgent : null
                    composer: root.composer
                    appState: root.appState
                    disabled: !!root.answers && ChatRules.hasValue(root.answers.isLoadingFor)
                    fontSize: Theme.bodySize
                    onSend: (text, agent, webSearch) => root.composer.send(text, agent, webSearch)
                    onStop: root.answers.stop()
                    onAgentPicked: agent => root.composer.selectedAgent = agent
                    onPasteRefused: reason => notice.present(reason, ToastController.Error)
                }
            }
            SetupNotice {
                objectName: "setupNotice"
                appState: root.appState
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                visible: root.showsComposer && root.needsSetup
            }
            InsufficientBalanceView {
                objectName: "insufficientBalance"
                Layout.fillWidth: true
                overdrawnText: root.auth ? root.auth.overdrawnText : ""
                visible: !root.showsComposer && !!root.chatList && !!root.chatList.selectedChat
            }
        }

        // Why a dropped image was not attached, a paste not made, or a prompt not sent.
        ToastController {
            id: notice
            duration: 5
        }
        ToastOverlay {
            objectName: "detailToast"
            anchors.fill: parent
            controller: notice
        }
        Connections {
            target: root.composer
            function onAttachmentRefused(reason: string) {
                notice.present(reason, ToastController.Error);
            }
            function onSendRefused(reason: string) {
                notice.present(reason, ToastController.Error);
            }
        }

        // Images dropped anywhere on the detail pane go to the next prompt.
        ImageDropArea {
            objectName: "imageDropArea"
            anchors.fill: parent
            composer: root.composer
        }
    }
}

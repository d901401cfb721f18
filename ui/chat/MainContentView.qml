import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// The chat window: sidebar and detail pane (conversation, composer or balance notice),
// with the update and balance pills.
SplitView {
    id: root
    required property ChatController controller
    required property AccountController auth
    readonly property alias sidebar: sidebar
    readonly property real balance: auth ? auth.currentBalance : 0
    readonly property bool showsComposer: ChatRules.showsComposer(balance)
    // No key and no server of one's own: the composer gives way to what to do.
    readonly property bool needsSetup: !!AppState.connectionSettings && AppState.connectionSettings.needsSetup
    // The composer waits for the stored key, so it does not show and vanish at start.
    readonly property bool connectionKnown: !AppState.connectionSettings || AppState.connectionSettings.loaded

    orientation: Qt.Horizontal
    handle: Rectangle {
        implicitWidth: 1
        color: Theme.separator
    }

    // The assistant follows the chat: a chat with an assistant brings it along.
    function followChatAgent() {
        const chat = root.controller ? root.controller.selectedChat : null;
        if (chat && chat.agent)
            root.controller.selectedAgent = chat.agent;
    }
    Connections {
        target: root.controller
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
        controller: root.controller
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
                contentView: root.controller
                currentBalance: root.balance
                // The composer sits below this area, so the button only clears the edge.
                scrollButtonBottomMargin: 20
                balanceCard: Component {
                    Item {
                        CardView {
                            anchors.centerIn: parent
                        }
                    }
                }
                welcomeView: Component {
                    EmptyMessageView {
                    }
                }
            }

            Divider {
                Layout.fillWidth: true
                visible: root.showsComposer
            }
            Loader {
                id: composerLoader
                objectName: "composerLoader"
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                active: root.showsComposer && root.connectionKnown && !root.needsSetup
                visible: active
                // Qt 6.4's Loader cannot create a component of a file with `pragma
                // ComponentBehavior: Bound`, so the composer reaches this view's ids unbound,
                // which Qt 6.4's qmllint takes for unqualified.
                // qmllint disable unqualified
                sourceComponent: ChatInputView {
                    objectName: "composer"
                    text: root.controller ? root.controller.message : ""
                    selectedAgent: root.controller ? root.controller.selectedAgent : null
                    controller: root.controller
                    disabled: !!root.controller && ChatRules.hasValue(root.controller.isLoadingFor)
                    fontSize: Theme.bodySize
                    onSend: (text, agent, webSearch) => root.controller.onSendMessage(text, agent, webSearch)
                    onStop: root.controller.onStopGeneration()
                    onAgentPicked: agent => root.controller.selectedAgent = agent
                }
                // qmllint enable unqualified
            }
            SetupNotice {
                objectName: "setupNotice"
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
                visible: !root.showsComposer && !!root.controller && !!root.controller.selectedChat
            }
        }

        // Why a dropped image was not attached.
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
            target: root.controller
            function onAttachmentRefused(reason: string) {
                notice.present(reason, ToastController.Error);
            }
        }

        // Images dropped anywhere on the detail pane go to the next prompt.
        ImageDropArea {
            objectName: "imageDropArea"
            anchors.fill: parent
            controller: root.controller
        }
    }
}

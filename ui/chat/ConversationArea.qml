import QtQuick
import Tavix

// The conversation area of the detail pane. Until the message list is in place it shows
// what an empty pane shows: the balance card, the welcome view, or the chat's title.
Item {
    id: root
    property QtObject controller
    property QtObject auth
    readonly property var chat: controller ? controller.selectedChat : null
    readonly property bool balanceUsedUp: !ChatRules.showsComposer(auth ? auth.currentBalance : 0)

    CardView {
        anchors.centerIn: parent
        visible: root.balanceUsedUp && !root.chat
    }
    EmptyMessageView {
        anchors.fill: parent
        visible: !(root.balanceUsedUp && !root.chat) && (!root.chat || root.chat.messageCount === 0)
    }
    Text {
        anchors.centerIn: parent
        visible: !!root.chat && root.chat.messageCount > 0
        text: root.chat ? root.chat.messageCount + " messages" : ""
        font.pixelSize: 14
        color: Theme.secondary
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// The scrolling conversation of the selected chat. It follows a streaming answer unless the
// user scrolled away by hand, and then offers a button back to the bottom.
Item {
    id: root
    // The selected chat.
    required property ChatListController chatList
    // Which answer loads or failed, and the window's marks, shown by the rows.
    required property AnswerController answers
    required property ChatViewState viewState
    property real currentBalance: 1
    // The chat window's state: with it the pane shows the balance card and the welcome view.
    property AppState appState: null
    property real scrollButtonBottomMargin: currentBalance > 0 ? 120 : 20

    readonly property AiChat selectedChat: chatList ? chatList.selectedChat : null
    readonly property bool showBalanceCard: currentBalance <= 0 && !selectedChat
    readonly property alias messageCount: messages.count
    readonly property alias scrollState: scrollState
    readonly property alias listView: list

    MessageListModel {
        id: messages
        chat: root.selectedChat
        onNewestContentChanged: scrollState.newestContentChanged()
    }

    ConversationScrollState {
        id: scrollState
        onScrollToBottomRequested: durationMs => root.scrollToBottom(durationMs)
    }

    Connections {
        target: root.answers
        function onIsLoadingForChanged() {
            scrollState.loadingChanged(root.answers.isLoadingFor || "");
        }
    }
    Connections {
        target: root.chatList
        function onSelectedChatChanged() {
            scrollState.chatChanged();
        }
    }

    function scrollToBottom(durationMs: int) {
        // On a whole pixel: the view rounds a fractional position in its next polish, which
        // starts a timeline and so draws each growth of an answer twice.
        const target = Math.max(list.originY, Math.floor(list.originY + list.contentHeight - list.height));
        scrollAnimation.stop();
        // Far away the heights of unbuilt rows are estimates: jump first, then settle.
        if (Math.abs(target - list.contentY) > 3 * list.height) {
            list.positionViewAtEnd();
            return;
        }
        if (durationMs <= 0) {
            list.contentY = target;
            return;
        }
        scrollAnimation.to = target;
        scrollAnimation.duration = durationMs;
        scrollAnimation.start();
    }

    Repeater {
        model: root.showBalanceCard && root.appState !== null ? 1 : 0
        Item {
            x: 20
            y: 20
            width: root.width - 40
            height: root.height - 40
            CardView {
                anchors.centerIn: parent
            }
        }
    }

    // Over the list, which is empty then but would take the welcome's clicks.
    Repeater {
        model: !root.showBalanceCard && messages.count === 0 && root.appState !== null ? 1 : 0
        EmptyMessageView {
            width: root.width
            height: root.height
            z: 1
            appState: root.appState
        }
    }

    ListView {
        id: list
        objectName: "conversationList"
        anchors.fill: parent
        visible: !root.showBalanceCard
        model: messages
        spacing: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            onPressedChanged: if (pressed)
                scrollState.userStartedScrolling()
        }
        readonly property real footerSpace: 20 + spacing
        // Made from a file of its own: Qt 6.4's ListView cannot make a footer component of
        // this file.
        footer: Qt.createComponent("ConversationFooter.qml", Component.PreferSynchronous, list)
        Binding {
            target: list.footerItem
            property: "width"
            value: list.width
        }
        Binding {
            target: list.footerItem
            property: "height"
            value: list.footerSpace + scrollState.runway
        }
        delegate: MessageRowView {
            id: rowDelegate
            width: list.width
            answers: root.answers
            viewState: root.viewState
            HoverHandler {
                onHoveredChanged: root.viewState.hoveredMessageID = hovered ? rowDelegate.messageId : ""
            }
        }
        onMovementStarted: scrollState.userStartedScrolling()
        onContentYChanged: measure()
        onContentHeightChanged: measure()
        onHeightChanged: measure()
        function measure() {
            scrollState.updateGeometry(contentY, originY + contentHeight, height, footerItem ? footerItem.height - footerSpace : 0);
        }

        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            easing.type: Easing.InOutQuad
        }
    }

    // Back to the newest message.
    Rectangle {
        id: scrollButton
        objectName: "scrollToBottomButton"
        visible: root.selectedChat !== null && messages.count > 0
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.scrollButtonBottomMargin
        width: 22
        height: 22
        radius: 11
        color: Theme.secondaryText
        opacity: scrollState.showScrollToBottom ? 1 : 0
        scale: scrollState.showScrollToBottom ? 1.0 : 0.8
        enabled: scrollState.showScrollToBottom
        Behavior on opacity  {
            NumberAnimation {
                duration: 200
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on scale  {
            NumberAnimation {
                duration: 200
                easing.type: Easing.InOutQuad
            }
        }
        SymbolIcon {
            anchors.centerIn: parent
            name: "arrow.down"
            size: Theme.smallSize
            color: Theme.window
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: scrollState.buttonPressed()
        }
    }

    // Asks about a link of an answer whose text names another host than the one it opens.
    LinkConfirmDialog {
    }
}

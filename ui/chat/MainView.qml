pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tavix

// The main window's root: a spinner while the account loads, the sign-in screen when
// signed out, the chat window when signed in (the app state's scene decides). The scenes take
// the account state and the chat window's controllers.
Item {
    id: root
    required property AppState appState
    required property ChatListController chatList
    required property ComposerController composer
    required property AnswerController answers

    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    BusyIndicator {
        objectName: "spinner"
        anchors.centerIn: parent
        running: root.appState.scene === AppState.Loading
        visible: running
    }

    SaveProblemBanner {
        id: saveBanner
        appState: root.appState
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 10
    }

    // Syncing the chats to the cloud is failing: said quietly in a strip of its own under the
    // scene, as work goes on locally.
    Text {
        id: mirrorStatus
        objectName: "mirrorStatus"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 4
        visible: text !== ""
        text: root.appState.mirrorProblem
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryText
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        textFormat: Text.PlainText
    }

    // Each scene is the one item of a Repeater while it shows: a Loader of Qt 6.4 cannot make
    // a component of a file whose components are bound to it.
    Repeater {
        model: root.appState.scene === AppState.SignedIn ? 1 : 0
        MainContentView {
            objectName: "chatScene"
            x: 0
            y: saveBanner.height
            width: root.width
            height: root.height - saveBanner.height - (mirrorStatus.visible ? mirrorStatus.height + 8 : 0)
            appState: root.appState
            chatList: root.chatList
            composer: root.composer
            answers: root.answers
            auth: root.appState.accountController
        }
    }

    Repeater {
        model: root.appState.scene === AppState.SignedOut ? 1 : 0
        LoginView {
            objectName: "loginScene"
            x: 0
            y: saveBanner.height
            width: root.width
            height: root.height - saveBanner.height
            auth: root.appState.accountController
        }
    }
}

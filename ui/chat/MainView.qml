import QtQuick
import QtQuick.Controls
import Tavix

// The main window's root: a spinner while the account loads, the sign-in screen when
// signed out, the chat window when signed in (AppState.scene decides). The scenes take the
// account state and the controller the shell put into AppState.
Item {
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    BusyIndicator {
        objectName: "spinner"
        anchors.centerIn: parent
        running: AppState.scene === AppState.Loading
        visible: running
    }

    SaveProblemBanner {
        id: saveBanner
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
        text: AppState.mirrorProblem
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryText
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        textFormat: Text.PlainText
    }

    Loader {
        objectName: "chatScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        anchors.bottomMargin: mirrorStatus.visible ? mirrorStatus.height + 8 : 0
        active: AppState.scene === AppState.SignedIn
        sourceComponent: MainContentView {
            controller: AppState.contentView
            auth: AppState.accountController
        }
    }

    Loader {
        objectName: "loginScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        active: AppState.scene === AppState.SignedOut
        sourceComponent: LoginView {
            auth: AppState.accountController
        }
    }
}

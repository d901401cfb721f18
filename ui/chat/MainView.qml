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

    // Syncing the chats to the cloud is failing: said quietly, as work goes on locally.
    Text {
        objectName: "mirrorStatus"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        z: 10
        visible: text !== ""
        text: AppState.mirrorProblem
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryText
        textFormat: Text.PlainText
    }

    Loader {
        objectName: "chatScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        active: AppState.scene === AppState.SignedIn
        sourceComponent: MainContentView {
            controller: AppState.contentView
            auth: AppState.authViewModel
        }
    }

    Loader {
        objectName: "loginScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        active: AppState.scene === AppState.SignedOut
        sourceComponent: LoginView {
            auth: AppState.authViewModel
        }
    }
}

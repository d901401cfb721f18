import QtQuick
import QtQuick.Controls
import Tavix

// The main window's root: a spinner while the account loads, the sign-in screen when
// signed out, the chat window when signed in. Gives the window its login or chat shape.
Item {
    id: root
    readonly property QtObject auth: AppState.authViewModel
    readonly property QtObject controller: AppState.contentView
    // 0 loading, 1 signed in, 2 signed out.
    readonly property int scene: !auth ? 2 : auth.isLoading ? 0 : auth.isAuthenticated ? 1 : 2

    function applyShape(login) {
        const delegate = AppState.windowDelegate;
        if (!delegate)
            return;
        delegate.isLoginView = login;
        delegate.update();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.chatBackground
    }

    BusyIndicator {
        objectName: "spinner"
        anchors.centerIn: parent
        running: root.scene === 0
        visible: running
    }

    SaveProblemBanner {
        id: saveBanner
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 10
    }

    Loader {
        objectName: "chatScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        active: root.scene === 1
        sourceComponent: MainContentView {
            controller: root.controller
            auth: root.auth
        }
        onLoaded: root.applyShape(false)
    }

    Loader {
        objectName: "loginScene"
        anchors.fill: parent
        anchors.topMargin: saveBanner.height
        active: root.scene === 2
        sourceComponent: LoginView {
            auth: root.auth
        }
        onLoaded: root.applyShape(true)
    }
}

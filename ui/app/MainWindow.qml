import QtQuick
import Tavix

// The main window: the chat window when signed in, else the sign-in screen. The shell
// gives it its size for each scene.
ThemedWindow {
    title: AppState.scene === AppState.SignedIn && AppState.contentView ? AppState.contentView.navigationWindowTitle : "Tavix"
    width: 920
    height: 800

    MainView {
        anchors.fill: parent
    }
}

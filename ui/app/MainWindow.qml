import QtQuick
import Tavix

// The main window: the chat window when signed in, else the sign-in screen. The shell
// gives it its size for each scene, and what its views work on.
ThemedWindow {
    id: window
    required property AppState appState
    required property ChatListController chatList
    required property ComposerController composer
    required property AnswerController answers
    // Fetches the web images of answers (read by the image items through their window).
    required property RemoteImageLoader imageLoader
    title: appState.scene === AppState.SignedIn && chatList ? chatList.navigationWindowTitle : "Tavix"
    width: 920
    height: 800

    MainView {
        anchors.fill: parent
        appState: window.appState
        chatList: window.chatList
        composer: window.composer
        answers: window.answers
    }
}

import QtQuick
import QtQuick.Layouts
import Tavix

// Says what the store could not save and why, for as long as that lasts, and offers to try
// again. When closing the window was held back over unsaved changes, it also offers to quit
// without them.
Rectangle {
    id: root
    objectName: "saveProblemBanner"
    required property AppState appState
    readonly property string problem: appState.saveProblem
    readonly property bool quitBlocked: appState.quitBlocked

    visible: problem !== "" || quitBlocked
    implicitHeight: visible ? layout.implicitHeight + 16 : 0
    color: Theme.destructive

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Text {
            objectName: "saveProblemText"
            Layout.fillWidth: true
            color: Theme.onDestructive
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: (root.quitBlocked ? "Tavix did not quit, so that nothing is lost. " : "") + (root.problem !== "" ? root.problem + ". " : "") + "Your changes are kept and saving is tried again."
        }
        ActionButton {
            objectName: "retrySave"
            kind: ActionButton.Secondary
            compact: true
            text: "Try Again"
            onClicked: root.appState.retrySave()
        }
        ActionButton {
            objectName: "quitWithoutSaving"
            visible: root.quitBlocked
            kind: ActionButton.Secondary
            compact: true
            text: "Quit Without Saving"
            onClicked: root.appState.quitWithoutSaving()
        }
    }
}

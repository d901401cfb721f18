import QtQuick
import QtQuick.Layouts
import Tavix

// Says what the store could not save and why, for as long as that lasts, and offers to try
// again. When closing the window was held back over unsaved changes, it also offers to quit
// without them.
Rectangle {
    id: root
    objectName: "saveProblemBanner"
    readonly property string problem: AppState.saveProblem
    readonly property bool quitBlocked: AppState.quitBlocked

    visible: problem !== "" || quitBlocked
    implicitHeight: visible ? layout.implicitHeight + 16 : 0
    color: Theme.red

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Text {
            objectName: "saveProblemText"
            Layout.fillWidth: true
            color: Theme.white
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: (root.quitBlocked ? "Tavix did not quit, so that nothing is lost. " : "") + (root.problem !== "" ? root.problem + ". " : "") + "Your changes are kept and saving is tried again."
        }
        BannerButton {
            objectName: "retrySave"
            text: "Try Again"
            onClicked: AppState.retrySave()
        }
        BannerButton {
            objectName: "quitWithoutSaving"
            visible: root.quitBlocked
            text: "Quit Without Saving"
            onClicked: AppState.quitWithoutSaving()
        }
    }

    component BannerButton: PlainButton {
        id: button
        property string text
        implicitWidth: label.implicitWidth + 20
        implicitHeight: label.implicitHeight + 10
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusSmall
            color: Theme.alpha(Theme.white, button.containsMouse ? 0.3 : 0.2)
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: button.text
            color: Theme.white
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// "Images from the web": the hosts whose images in answers load without a click, each with a
// way to stop trusting it.
ColumnLayout {
    id: section
    required property RemoteImagePolicy policy
    spacing: 8

    Label {
        textFormat: Text.PlainText
        Layout.topMargin: 16
        Layout.leftMargin: 24
        text: "Images from the web"
        font.weight: Font.DemiBold
    }
    Label {
        textFormat: Text.PlainText
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        text: section.policy && section.policy.trustedHosts.length > 0 ? "Images in answers from these hosts load without a click:" : "Images in answers load only when you click them; a host you choose Always for is listed here."
    }
    Repeater {
        model: section.policy ? section.policy.trustedHosts : []
        RowLayout {
            id: hostRow
            required property string modelData
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 12
            Label {
                objectName: "trustedHost"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: hostRow.modelData
            }
            ActionButton {
                objectName: "forgetHost"
                kind: ActionButton.Secondary
                compact: true
                text: "Remove"
                onClicked: hostError.text = section.policy.forget(hostRow.modelData)
            }
        }
    }
    Label {
        id: hostError
        textFormat: Text.PlainText
        Layout.leftMargin: 24
        Layout.bottomMargin: 20
        visible: text !== ""
        color: Theme.destructiveText
    }
}

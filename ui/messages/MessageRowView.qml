import QtQuick
import QtQuick.Layouts
import Tavix

// One message of the conversation: an answer on the left under the avatar, anything else on
// the right. Loading dots until the first text, then the markdown, the attachments, the bar
// and, for a failed answer, its error.
Item {
    id: row
    required property Message message
    // The chat window's state (ContentView): isLoadingFor, hoveredMessageID,
    // openedAnnotationsFor, textCopiedId, lastErrorMessageId, lastErrorText.
    required property var contentView

    readonly property string messageId: message.idText
    readonly property bool isAssistant: message.roleName === "assistant"
    readonly property bool isLoading: contentView.isLoadingFor === messageId
    readonly property bool showActions: contentView.hoveredMessageID === messageId
                                        || contentView.openedAnnotationsFor === messageId
    readonly property bool hasContent: message.content.length > 0
    readonly property string errorText: contentView.lastErrorMessageId === messageId
                                        ? (contentView.lastErrorText || "") : ""
    property alias imageWindowController: imageLoader.windowController

    implicitHeight: layout.implicitHeight

    RowLayout {
        id: layout
        x: 40
        width: row.width - 80
        spacing: 16

        MirelAgentAvatar {
            visible: row.isAssistant
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            id: column
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: row.isAssistant ? 0 : 6

            MessageLoadingDots {
                objectName: "loadingDots"
                visible: row.isAssistant && row.isLoading && !row.hasContent
                isLoading: visible
            }
            Loader {
                id: contentLoader
                objectName: "contentLoader"
                active: row.hasContent
                visible: active
                Layout.alignment: row.isAssistant ? Qt.AlignLeft : Qt.AlignRight
                Layout.preferredWidth: item ? item.implicitWidth : 0
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: MessageContentView {
                    message: row.message
                    availableWidth: column.width
                }
            }
            Loader {
                id: imageLoader
                property var windowController: item ? item.imageWindowController : null
                active: row.message.imageCount > 0
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: MessageImageStrip {
                    message: row.message
                }
            }
            MessageActionsView {
                objectName: "actions"
                Layout.alignment: row.isAssistant ? Qt.AlignLeft : Qt.AlignRight
                message: row.message
                contentView: row.contentView
                opacity: row.showActions ? 1 : 0
                enabled: row.showActions
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
            Row {
                objectName: "answerError"
                visible: row.errorText.length > 0
                Layout.alignment: row.isAssistant ? Qt.AlignLeft : Qt.AlignRight
                Layout.maximumWidth: column.width
                spacing: 6
                topPadding: 6
                Text {
                    text: "\u26A0"
                    color: MessageStyle.secondaryText
                    font.pixelSize: 13
                }
                Text {
                    width: Math.min(implicitWidth, column.width - 24)
                    text: row.errorText
                    color: MessageStyle.secondaryText
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}

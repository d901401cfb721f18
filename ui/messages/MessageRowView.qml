pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// One message of the conversation: an answer on the left under the avatar, anything else on
// the right. Loading dots until the first text, then the markdown, the attachments, the bar
// and, for a failed answer, its error.
Item {
    id: row
    required property Message message
    // Which answer loads or failed.
    required property AnswerController answers
    // Which message is hovered, has its citations open, was copied.
    required property ChatViewState viewState

    readonly property string messageId: message.idText
    readonly property bool isAssistant: message.roleName === "assistant"
    readonly property bool isLoading: answers.isLoadingFor === messageId
    readonly property bool showActions: viewState.hoveredMessageID === messageId || viewState.openedAnnotationsFor === messageId
    readonly property bool hasContent: message.hasContent
    // How the answer ended, read the same the moment it happens, later and after a restart;
    // the controller's word stands only until the answer's own ending is set.
    readonly property bool liveError: answers.lastErrorMessageId === messageId && !!answers.lastErrorText
    readonly property string errorText: message.endingNote || (liveError ? answers.lastErrorText : "")
    // A stop (asked for, or by quitting) is no fault: no warning sign.
    readonly property bool endedByFault: message.endedByFault || (liveError && !message.endingNote)
    // Earlier messages its request left out, to fit the model's context.
    readonly property string contextNote: answers.contextNotes[messageId] || ""
    // The viewer window opened last from this row's images.
    property Window imageWindowController: null

    readonly property real sidePadding: 40
    readonly property real avatarSpace: isAssistant ? 32 + 16 : 0
    implicitHeight: Math.max(column.height, isAssistant ? 32 : 0)

    AssistantAvatar {
        visible: row.isAssistant
        x: row.sidePadding
    }

    // Answers hug the leading edge, everything else the trailing edge.
    Column {
        id: column
        x: row.sidePadding + row.avatarSpace
        width: Math.max(0, row.width - 2 * row.sidePadding - row.avatarSpace)
        spacing: row.isAssistant ? 0 : 6

        function place(item) {
            return row.isAssistant ? 0 : column.width - item.width;
        }

        Row {
            objectName: "contextNote"
            visible: row.contextNote.length > 0
            x: column.place(this)
            spacing: 6
            bottomPadding: 6
            SymbolIcon {
                id: noteIcon
                y: 2
                name: "info.circle.fill"
                size: Theme.bodySize
                color: Theme.secondaryText
            }
            Text {
                objectName: "contextNoteText"
                width: Math.min(implicitWidth, column.width - noteIcon.width - 6)
                text: row.contextNote
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
        }
        LoadingAnimationView {
            objectName: "loadingDots"
            visible: row.isAssistant && row.isLoading && !row.hasContent
            isLoading: visible
        }
        // The text and the pictures are made once there are any. Qt 6.4's Loader cannot make
        // a component of this file, so each is the one item of a Repeater.
        Repeater {
            model: row.hasContent ? 1 : 0
            MessageContentView {
                objectName: "content"
                x: column.place(this)
                message: row.message
                availableWidth: column.width
                streaming: row.isLoading
            }
        }
        Repeater {
            model: row.message.imageCount > 0 ? 1 : 0
            MessageImageStrip {
                x: column.place(this)
                message: row.message
                width: Math.min(column.width, contentWidth)
                onImageWindowControllerChanged: row.imageWindowController = imageWindowController
            }
        }
        MessageActionsView {
            objectName: "actions"
            x: column.place(this)
            message: row.message
            viewState: row.viewState
            opacity: row.showActions ? 1 : 0
            enabled: row.showActions
            Behavior on opacity  {
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.InOutQuad
                }
            }
        }
        Row {
            objectName: "answerError"
            visible: row.errorText.length > 0
            x: column.place(this)
            spacing: 6
            topPadding: 6
            SymbolIcon {
                id: warningIcon
                objectName: "answerErrorSign"
                visible: row.endedByFault
                y: 6 + 2
                name: "exclamationmark.triangle"
                size: Theme.bodySize
                color: Theme.destructiveText
            }
            Text {
                objectName: "answerErrorText"
                width: Math.min(implicitWidth, column.width - (warningIcon.visible ? warningIcon.width + 6 : 0))
                text: row.errorText
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavix

// The composer: thumbnails of the attached images, the assistant picker, the prompt editor
// with the web-search switch, and the send or stop button.
ColumnLayout {
    id: root
    property string text
    property Agent selectedAgent: null
    // Opens the assistants window from the picker; holds the assistants.
    required property AppState appState
    // Assistants in the picker's order (a list model with a `record` role).
    property RecordQuery agents: appState.agents
    // Holds the images attached to the next prompt.
    required property ComposerController composer
    property bool disabled: false
    property real fontSize: Theme.bodySize
    // One line: the editor's height while it is empty.
    readonly property real defaultTextHeight: editor.metrics.lineHeight
    property real textHeight: defaultTextHeight
    property bool webSearch: false
    property int imageHoveredIndex: -1

    readonly property int imageCount: composer ? composer.imageCount : 0
    readonly property real maxHeight: editor.metrics.maxHeight
    readonly property bool hasContent: ChatRules.hasContent(text, imageCount)
    readonly property alias editor: editor

    signal send(string text, Agent agent, bool webSearch)
    signal stop
    signal agentPicked(Agent agent)
    // A paste into the editor was refused; the reason is meant for the user.
    signal pasteRefused(string reason)

    function sendAction() {
        // Not half a paste either.
        if (root.disabled || !root.hasContent || editor.metrics.pasting)
            return;
        // A prompt the model cannot take stays here; the composer says why.
        if (root.composer && !root.composer.canSend())
            return;
        root.send(ChatRules.trimmedPrompt(root.text), root.selectedAgent, root.webSearch);
        root.text = "";
    }

    onTextChanged: {
        if (text === "")
            textHeight = defaultTextHeight;
        if (composer)
            composer.draft = text;
    }

    Timer {
        interval: 500
        running: true
        onTriggered: editor.editor.forceActiveFocus()
    }
    Connections {
        target: Application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive)
                editor.editor.forceActiveFocus();
        }
    }

    // The model of the chosen assistant is gone from the list: said before a prompt is lost.
    Text {
        objectName: "modelProblem"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.composer ? root.composer.modelProblem : ""
        color: Theme.destructiveText
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
    }

    Row {
        id: thumbnails
        objectName: "thumbnails"
        Layout.fillWidth: true
        visible: root.imageCount > 0
        spacing: 10
        Repeater {
            model: root.imageCount
            Item {
                id: thumb
                required property int index
                objectName: "thumbnail" + index
                readonly property bool decoded: picture.valid
                width: decoded ? 100 : 0
                height: 100
                visible: decoded
                DataImage {
                    id: picture
                    anchors.fill: parent
                    radius: Theme.radius
                    // Read again whenever the count changes: removing an image moves the
                    // later ones up into delegates that are kept.
                    data: root.composer && root.imageCount > thumb.index ? root.composer.imageAt(thumb.index) : ""
                }
                Rectangle {
                    anchors.fill: parent
                    color: "transparent"
                    radius: Theme.radius
                    border.width: 1
                    border.color: Theme.outline
                }
                // A hover handler, not a mouse area: the remove button over the picture
                // must not count as leaving it.
                HoverHandler {
                    onHoveredChanged: {
                        if (hovered)
                            root.imageHoveredIndex = thumb.index;
                        else if (root.imageHoveredIndex === thumb.index)
                            root.imageHoveredIndex = -1;
                    }
                }
                IconButton {
                    objectName: "removeImage" + thumb.index
                    anchors.centerIn: parent
                    visible: root.imageHoveredIndex === thumb.index
                    width: 30
                    height: 30
                    icon: "trash"
                    iconSize: Theme.largeSize
                    fill: Theme.destructive
                    ink: Theme.onDestructive
                    onClicked: {
                        root.imageHoveredIndex = -1;
                        root.composer.removeImage(thumb.index);
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        // The picker sits at the bottom of its column; its list opens over the editor.
        Item {
            z: 100
            Layout.alignment: Qt.AlignBottom
            Layout.preferredWidth: picker.implicitWidth
            Layout.preferredHeight: Math.min(root.maxHeight, root.textHeight + 16)
            AgentPickerView {
                id: picker
                anchors.bottom: parent.bottom
                agents: root.agents
                appState: root.appState
                selection: root.selectedAgent
                onPicked: agent => root.agentPicked(agent)
            }
        }

        // The input box: web-search switch and editor.
        Rectangle {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredHeight: Math.min(root.maxHeight, root.textHeight + 24) + 7
            color: Theme.surface
            radius: Theme.radius
            border.width: 1
            border.color: Theme.outline

            IconButton {
                id: webSearchButton
                objectName: "webSearch"
                x: 7
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 7 + 2
                // Web search is OpenRouter's; a server of one's own is asked without it.
                visible: !root.composer || root.composer.webSearchOffered
                width: visible ? 28 : 0
                height: 28
                round: false
                icon: "globe"
                iconSize: Theme.headlineSize
                fill: root.webSearch ? Theme.userBubble : "transparent"
                ink: root.webSearch ? Theme.link : Theme.secondaryText
                onClicked: root.webSearch = !root.webSearch
            }

            PromptEditor {
                id: editor
                objectName: "promptEditor"
                anchors.left: webSearchButton.right
                anchors.leftMargin: 1
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                height: Math.min(root.maxHeight, root.textHeight)
                fontSize: root.fontSize
                text: root.text
                textHeight: root.textHeight
                onEdited: text => root.text = text
                onMeasured: h => root.textHeight = h
                onSubmit: root.sendAction()
                onPasteRefused: reason => root.pasteRefused(reason)
            }
        }

        IconButton {
            id: actionButton
            objectName: root.disabled ? "stopButton" : "sendButton"
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 5
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            enabled: root.disabled || root.hasContent
            icon: root.disabled ? "stop.fill" : "paperplane.fill"
            iconSize: Theme.largeSize
            fill: root.disabled ? Theme.destructive : Theme.accent
            ink: root.disabled ? Theme.onDestructive : Theme.onAccent
            onClicked: root.disabled ? root.stop() : root.sendAction()
        }
    }

    // What the prompt would cost to send, at the model's listed price.
    Text {
        objectName: "costEstimate"
        Layout.alignment: Qt.AlignRight
        Layout.rightMargin: 40
        visible: text !== ""
        text: root.composer ? root.composer.costEstimate : ""
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Theme.captionSize
    }
}

import QtQuick
import Tavix
import QtQuick.Controls

// The prompt editor: plain text, Return submits, Shift+Return breaks the line. Reports the
// height of its text after every change so the composer can grow with it.
Item {
    id: root
    property string text
    property real textHeight
    property real fontSize: Theme.bodySize
    readonly property alias editor: area
    readonly property alias metrics: metrics
    signal submit
    // The user edited the text: the whole new text.
    signal edited(string text)
    // The measured height differs from textHeight; the composer stores it.
    signal measured(real height)
    // A paste was not made; the reason is meant for the user.
    signal pasteRefused(string reason)

    Component.onCompleted: {
        area.text = root.text;
        heightUpdate.start();
    }

    function updateHeight() {
        const h = metrics.measure(area.text, area.width);
        // An empty editor reports nothing: the composer resets its height itself.
        if (h === 0 || h === root.textHeight)
            return;
        root.measured(h);
    }

    // The composer changed the text (for example cleared it after a send).
    onTextChanged: {
        if (area.text !== root.text) {
            const start = area.selectionStart, end = area.selectionEnd;
            area.text = root.text;
            if (end <= area.length)
                area.select(start, end);
            else
                area.cursorPosition = 0;
        }
        heightUpdate.start();
    }

    // Measures once what changed is laid out, however many changes came at once.
    Timer {
        id: heightUpdate
        interval: 0
        onTriggered: root.updateHeight()
    }

    PromptMetrics {
        id: metrics
        document: area.textDocument
        fontSize: root.fontSize
        onPasteRefused: reason => root.pasteRefused(reason)
        onPastingChanged: {
            if (metrics.pasting)
                return;
            if (root.text !== area.text)
                root.edited(area.text);
            heightUpdate.start();
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        TextArea {
            id: area
            objectName: "promptArea"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            // A long paste is still going in.
            readOnly: metrics.pasting
            persistentSelection: true
            padding: 0
            leftPadding: 0
            rightPadding: 0
            topPadding: 0
            bottomPadding: 0
            background: null
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            font.family: Theme.fontFamily
            font.pixelSize: root.fontSize
            onTextChanged: {
                // A paste under way is reported once, when it is all in: each piece would
                // otherwise copy and count the whole text again.
                if (metrics.pasting)
                    return;
                if (root.text !== text)
                    root.edited(text);
                heightUpdate.start();
            }
            onWidthChanged: heightUpdate.start()

            Keys.onPressed: event => {
                // Pasted through the metrics: the new lines come spaced, and too long a text
                // is refused before the editor lays it out.
                if (event.matches(StandardKey.Paste)) {
                    event.accepted = true;
                    metrics.paste(area.selectionStart, area.selectionEnd);
                    return;
                }
                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                    return;
                event.accepted = true;
                if (event.modifiers & Qt.ShiftModifier) {
                    // A paragraph break, like the measurement counts it.
                    if (area.selectedText.length > 0)
                        area.remove(area.selectionStart, area.selectionEnd);
                    area.insert(area.cursorPosition, "\n");
                } else {
                    root.submit();
                }
            }
        }
    }

    // Dragged text is never dropped into the prompt: refused as it enters, so the pointer
    // shows it. Images go to the chat window's drop area above.
    DropArea {
        anchors.fill: parent
        onEntered: drag => {
            drag.accepted = false;
        }
        onDropped: drop => {
            drop.accepted = false;
        }
    }
}

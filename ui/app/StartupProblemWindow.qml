pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavix

// Why Tavix cannot start, for a user who started it from the desktop and sees no terminal:
// what is wrong in plain words, the details to copy, and what can be done about it.
ThemedWindow {
    id: window
    required property string headline
    required property string detail
    // Good news (what was done) is marked as such, not as a warning.
    property bool good: false
    // The choices, first the one suggested: each {action, text}.
    required property var actions
    // The action of the choice made; the window closes with it. Closed otherwise, it stays empty.
    property string choice

    function choose(action) {
        window.choice = action;
        window.close();
    }

    title: "Tavix"
    width: 560
    height: Math.max(220, content.implicitHeight + 2 * Theme.spacingLarge)
    minimumWidth: 420
    minimumHeight: height
    maximumHeight: height

    // Return takes the suggested choice; Escape closes, as the window's close button does.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: {
            if (window.actions.length > 0)
                window.choose(window.actions[0].action);
        }
    }
    Shortcut {
        sequence: "Escape"
        onActivated: window.close()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacing

        RowLayout {
            spacing: Theme.spacing
            Layout.fillWidth: true

            SymbolIcon {
                name: window.good ? "checkmark.circle.fill" : "exclamationmark.triangle"
                size: Theme.titleSize
                color: window.good ? Theme.accent : Theme.warning
                Layout.alignment: Qt.AlignTop
            }
            Text {
                objectName: "problemHeadline"
                text: window.headline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.bold: true
                Layout.fillWidth: true
            }
        }

        // Selectable: the details may hold a command to run or a path to look at.
        TextEdit {
            objectName: "problemDetail"
            text: window.detail
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            spacing: Theme.spacingSmall
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }
            Repeater {
                model: window.actions
                ActionButton {
                    required property var modelData
                    required property int index
                    objectName: "problemAction_" + modelData.action
                    text: modelData.text
                    kind: index === 0 ? ActionButton.Primary : ActionButton.Secondary
                    onClicked: window.choose(modelData.action)
                }
            }
        }
    }
}

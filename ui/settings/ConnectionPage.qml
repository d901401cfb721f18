import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavix

// Where answers come from: OpenRouter with a key, or a server of one's own (any
// OpenAI-compatible API), with a check of both; and which hosts' images in answers load
// without a click.
ScrollView {
    id: page
    required property ConnectionSettings settings
    required property RemoteImagePolicy imagePolicy
    // OpenRouter's list of models: how fresh it is, and a way to fetch it now.
    required property ModelListUpdater modelList
    contentWidth: availableWidth

    function useServer() {
        serverError.text = page.settings.setServerAddress(serverField.text);
    }
    function saveKey() {
        keyError.text = page.settings.setKey(keyField.text);
        if (keyError.text === "")
            keyField.clear();
    }

    ColumnLayout {
        width: page.availableWidth
        spacing: 8

        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 20
            Layout.leftMargin: 24
            text: "Server"
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            TextField {
                id: serverField
                objectName: "serverField"
                Layout.fillWidth: true
                text: page.settings ? page.settings.serverAddress : ""
                placeholderText: page.settings ? page.settings.defaultServerAddress : ""
                selectByMouse: true
                onAccepted: page.useServer()
            }
            ActionButton {
                id: useServer
                objectName: "useServer"
                kind: ActionButton.Secondary
                text: "Use"
                onClicked: page.useServer()
            }
        }
        Label {
            id: serverError
            textFormat: Text.PlainText
            objectName: "serverError"
            Layout.leftMargin: 24
            visible: text !== ""
            color: Theme.destructiveText
        }
        Label {
            textFormat: Text.PlainText
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            text: "Empty for OpenRouter. For a server of your own (llama.cpp, Ollama, vLLM) its OpenAI-compatible address, such as http://127.0.0.1:8080/v1; its models are then the ones on offer."
        }

        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 16
            Layout.leftMargin: 24
            // Each service has its own: OpenRouter's key never goes to a server of one's own.
            text: page.settings && !page.settings.usesOpenRouter ? "API key for this server" : "OpenRouter API key"
            font.weight: Font.DemiBold
        }
        Label {
            textFormat: Text.PlainText
            objectName: "maskedKey"
            Layout.leftMargin: 24
            visible: text !== ""
            text: page.settings ? page.settings.maskedKey : ""
            font.family: "monospace"
        }
        Label {
            textFormat: Text.PlainText
            objectName: "keyNote"
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            text: page.settings ? page.settings.keyNote : ""
        }
        ActionButton {
            objectName: "allowPlainKey"
            Layout.leftMargin: 24
            visible: !!page.settings && page.settings.keyWithheld
            kind: ActionButton.Secondary
            text: "Send Key Unencrypted"
            onClicked: page.settings.allowPlainKey()
        }
        RowLayout {
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            TextField {
                id: keyField
                objectName: "keyField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: page.settings && page.settings.hasKey ? "Paste a new key to replace it" : "Paste your API key"
                onAccepted: page.saveKey()
            }
            ActionButton {
                id: saveKey
                objectName: "saveKey"
                text: "Save Key"
                enabled: keyField.text !== ""
                onClicked: page.saveKey()
            }
            ActionButton {
                objectName: "removeKey"
                kind: ActionButton.Secondary
                text: "Remove"
                enabled: !!page.settings && page.settings.hasKey && !page.settings.keyFromEnvironment
                onClicked: keyError.text = page.settings.setKey("")
            }
        }
        Label {
            id: keyError
            textFormat: Text.PlainText
            objectName: "keyError"
            Layout.leftMargin: 24
            visible: text !== ""
            color: Theme.destructiveText
        }

        RowLayout {
            Layout.topMargin: 16
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 12
            ActionButton {
                objectName: "checkButton"
                kind: ActionButton.Secondary
                text: "Check"
                enabled: !!page.settings && !page.settings.checking
                onClicked: page.settings.check()
            }
            BusyIndicator {
                implicitWidth: 24
                implicitHeight: 24
                running: !!page.settings && page.settings.checking
                visible: running
            }
            Label {
                textFormat: Text.PlainText
                objectName: "checkMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.settings ? page.settings.checkMessage : ""
                color: page.settings && page.settings.checkOk ? Theme.text : (page.settings && page.settings.checking ? Theme.secondaryText : Theme.destructiveText)
            }
        }

        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 16
            Layout.leftMargin: 24
            visible: !!page.settings && page.settings.usesOpenRouter && !!page.modelList
            text: "Models"
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
            visible: !!page.settings && page.settings.usesOpenRouter && !!page.modelList
            spacing: 12
            Label {
                textFormat: Text.PlainText
                objectName: "modelListNote"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.modelList ? page.modelList.note : ""
                color: page.modelList && page.modelList.failed ? Theme.destructiveText : Theme.secondaryText
            }
            BusyIndicator {
                implicitWidth: 24
                implicitHeight: 24
                running: !!page.modelList && page.modelList.refreshing
                visible: running
            }
            ActionButton {
                objectName: "refreshModels"
                kind: ActionButton.Secondary
                text: "Refresh Models"
                enabled: !!page.modelList && !page.modelList.refreshing
                onClicked: page.modelList.refresh()
            }
        }

        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 16
            Layout.leftMargin: 24
            visible: !!page.settings && !page.settings.usesOpenRouter
            text: "Models on offer"
            font.weight: Font.DemiBold
        }
        Label {
            textFormat: Text.PlainText
            objectName: "models"
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
            Layout.fillWidth: true
            visible: !!page.settings && !page.settings.usesOpenRouter
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            text: page.settings ? page.settings.modelsText : ""
        }

        ImageHostsSection {
            Layout.fillWidth: true
            policy: page.imagePolicy
        }
    }
}

import QtQuick
import QtTest
import Tavix

// The assistants window on the real scene with a real store per test.
Item {
    id: root
    width: 1000
    height: 1300

    Component {
        id: viewComponent
        AgentView {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "AgentView"
        when: windowShown

        property var view
        property var editor

        function init() {
            Theme.dark = false;
            view = createTemporaryObject(viewComponent, root, {
                    "recordStore": fixture.openStore()
                });
            verify(view);
            editor = view.editor;
        }

        function child(name) {
            const item = findChild(view, name);
            verify(item, "no item named " + name);
            return item;
        }
        function list() {
            return child("agentList");
        }
        function listItem(index) {
            const view = list();
            tryVerify(() => view.itemAtIndex(index) !== null, 5000, "no list entry " + index);
            return view.itemAtIndex(index);
        }
        // Clicks once the scene has laid the item out.
        function click(item, x, y) {
            waitForRendering(view);
            mouseClick(item, x, y);
        }
        function typeText(item, text) {
            click(item);
            for (const c of text)
                keyClick(c);
        }
        function clearField(item) {
            click(item);
            keySequence(StandardKey.SelectAll);
            keyClick(Qt.Key_Backspace);
        }
        function toastText() {
            return child("toastText").text;
        }
        function saveNamed(name) {
            typeText(child("nameField"), name);
            click(child("saveButton"));
        }
        function openPicker() {
            click(child("modelPicker"));
            const chooser = child("modelChooser");
            tryCompare(chooser, "opened", true);
            tryVerify(() => child("modelSearch").activeFocus, 5000, "search field has no focus");
            return chooser;
        }
        // Chooses the first model the words find, as a user does: type, then Enter.
        function chooseModel(words) {
            const chooser = openPicker();
            for (const c of words)
                keyClick(c);
            keyClick(Qt.Key_Return);
            tryCompare(chooser, "visible", false);
        }
        function useListedModels() {
            view.destroy();
            view = createTemporaryObject(viewComponent, root, {
                    "recordStore": fixture.openStore(true)
                });
            verify(view);
            editor = view.editor;
        }

        function test_opensBlankWithDefaults() {
            compare(child("nameField").text, "");
            verify(child("examplePrompts").visible);
            compare(editor.model.id, "gpt4o");
            compare(child("modelDescription").text, editor.model.description);
            compare(child("bestFor").children.length - 1, 5); // five tags and the Repeater
            compare(child("temperatureText").text, "0.50");
            verify(child("saveButton").visible);
            verify(!child("saveButton").enabled);
            verify(!child("updateButton").visible);
            verify(!child("deleteButton").visible);
            verify(!child("reasoningNote").visible);
            compare(list().count, 0); // the default assistant is never listed
        }

        function test_saveListsAndReports() {
            typeText(child("nameField"), "Tutor");
            verify(child("saveButton").enabled);
            click(child("saveButton"));
            tryCompare(list(), "count", 1);
            const overlay = child("toastOverlay");
            verify(overlay.shown);
            compare(toastText(), "Assistant saved successfully");
            compare(child("toastBackground").color, Theme.success);
            verify(!child("saveButton").visible);
            verify(child("updateButton").visible);
            verify(child("deleteButton").visible);
            const item = listItem(0);
            verify(item.isSelected);
            compare(findChild(item, "nameText").text, "Tutor");
            compare(findChild(item, "modelText").text, "GPT-4o");
            compare(fixture.store().storedField(editor.selectedAgent, "agent", "name"), "Tutor");
            // Gone after its three seconds.
            fixture.advanceClock(2999);
            verify(overlay.shown);
            fixture.advanceClock(1);
            verify(!overlay.shown);
            tryCompare(overlay.toastView, "visible", false);
        }

        function test_updateReportsAndEmptyNameDoesNothing() {
            saveNamed("Writer");
            fixture.advanceClock(3000);
            typeText(child("nameField"), "s");
            click(child("updateButton"));
            compare(toastText(), "Assistant updated successfully");
            compare(fixture.store().storedField(editor.selectedAgent, "agent", "name"), "Writers");
            fixture.advanceClock(3000);
            clearField(child("nameField"));
            click(child("updateButton"));
            verify(!child("toastOverlay").shown);
            compare(findChild(listItem(0), "nameText").text, "Unnamed Assistant");
        }

        function test_deleteSelectsBlankAndFreesChats() {
            saveNamed("Doomed");
            const agent = editor.selectedAgent;
            const chats = [fixture.store().addChat(agent), fixture.store().addChat(agent)];
            click(child("deleteButton"));
            tryCompare(list(), "count", 0);
            compare(child("nameField").text, "");
            verify(child("saveButton").visible);
            verify(!child("deleteButton").visible);
            for (const chat of chats)
                compare(chat.agent, null);
            verify(fixture.store().save());
            for (const chat of chats)
                compare(fixture.store().storedField(chat, "chat", "agentId"), null);
            compare(fixture.store().storedAgentCount(), 1);
        }

        function test_reasoningModelFixesTemperature() {
            chooseModel("GPT-o1");
            compare(editor.model.id, "o1");
            compare(child("temperatureText").text, "1.00");
            const section = child("creativitySection");
            compare(section.opacity, 0.5);
            verify(!child("temperatureSlider").enabled);
            verify(child("reasoningNote").visible);
            click(child("temperatureSlider"), 10, 10); // cannot move
            compare(child("temperatureText").text, "1.00");
            chooseModel("GPT-4.1");
            compare(editor.model.id, "gpt41");
            compare(child("temperatureText").text, "1.00");
            compare(section.opacity, 1);
            verify(child("temperatureSlider").enabled);
            verify(!child("reasoningNote").visible);
        }

        function test_sliderStoresTwoDecimals() {
            const slider = child("temperatureSlider");
            // Pressing the track moves the handle there.
            click(slider, slider.leftPadding + slider.availableWidth * 0.3712, slider.height / 2);
            const t = editor.temperature;
            verify(t !== 0.5);
            compare(t, Math.round(t * 100) / 100);
            compare(child("temperatureText").text, t.toFixed(2));
            verify(Math.abs(slider.value - t) <= 0.005); // the handle stays where it was put
            // A value straight from the slider, as a drag would give it.
            editor.setTemperatureFromSlider(0.3712);
            compare(editor.temperature, 0.37);
            compare(slider.value, 0.37);
            saveNamed("Precise");
            compare(fixture.store().storedField(editor.selectedAgent, "agent", "temperature"), 0.37);
        }

        function test_examplePromptsFollowThePrompt() {
            const examples = child("examplePrompts");
            verify(examples.visible);
            compare(examples.children[1].children[0].text, "\u2022 \"You are a helpful coding assistant that provides clear, concise explanations.\"");
            typeText(child("promptArea"), "Be brief.");
            compare(editor.selectedAgent.systemPromt, "Be brief.");
            verify(!examples.visible);
            clearField(child("promptArea"));
            compare(editor.selectedAgent.systemPromt, "");
            verify(examples.visible);
        }

        function test_failedSaveReportsAndKeepsTheAssistant() {
            verify(fixture.store().refuseWrites());
            typeText(child("nameField"), "Unwritable");
            const agent = editor.selectedAgent;
            click(child("saveButton"));
            verify(child("toastOverlay").shown);
            compare(toastText(), "Failed to save assistant");
            compare(child("toastBackground").color, Theme.destructive);
            compare(editor.selectedAgent, agent);
            compare(child("nameField").text, "Unwritable");
            compare(fixture.store().storedAgentCount(), 1);
        }

        function test_listSelectionAndNewAssistant() {
            saveNamed("Older");
            click(child("newAssistantButton"));
            compare(child("nameField").text, "");
            saveNamed("Newer");
            tryCompare(list(), "count", 2);
            const older = listItem(1);
            compare(findChild(older, "nameText").text, "Older");
            verify(!older.isSelected);
            click(older, older.width - 4, older.height / 2); // blank area right of the text
            verify(older.isSelected);
            verify(!listItem(0).isSelected);
            compare(child("nameField").text, "Older");
            // An unsaved draft is dropped when another assistant is chosen.
            click(child("newAssistantButton"));
            typeText(child("nameField"), "Draft");
            click(listItem(0));
            compare(child("nameField").text, "Newer");
            compare(list().count, 2);
        }

        // The picker over OpenRouter's list: typing filters, Up and Down move, Enter chooses,
        // Escape leaves the model as it was.
        function test_pickerFiltersAndChoosesByKeys_data() {
            return [{
                    "tag": "name, Enter",
                    "keys": "sonnet",
                    "moves": [],
                    "rows": 1,
                    "chosen": "anthropic/claude-3.5-sonnet",
                    "shown": "Claude 3.5 Sonnet",
                    "maker": "Anthropic"
                }, {
                    "tag": "maker, Down twice, Up",
                    "keys": "openai",
                    "moves": [Qt.Key_Down, Qt.Key_Down, Qt.Key_Up],
                    "rows": 4,
                    "chosen": "openai/gpt-4o",
                    "shown": "GPT-4o",
                    "maker": "OpenAI"
                }, {
                    "tag": "id words",
                    "keys": "qwen 32b",
                    "moves": [],
                    "rows": 1,
                    "chosen": "qwen/qwq-32b",
                    "shown": "QwQ 32B",
                    "maker": "Qwen"
                }];
        }
        function test_pickerFiltersAndChoosesByKeys(data) {
            useListedModels();
            const chooser = openPicker();
            const list = child("modelList");
            compare(list.count, 12);
            for (const c of data.keys)
                keyClick(c);
            compare(list.count, data.rows);
            for (const key of data.moves)
                keyClick(key);
            keyClick(Qt.Key_Return);
            tryCompare(chooser, "visible", false);
            compare(editor.selectedAgent.modelId, data.chosen);
            compare(child("modelName").text, data.shown);
            compare(child("modelMaker").text, data.maker);
            // Opened again: the whole list, at the model in use.
            openPicker();
            compare(child("modelSearch").text, "");
            compare(list.count, 12);
            compare(list.currentItem.modelId, data.chosen);
            keyClick(Qt.Key_Escape);
            tryCompare(chooser, "visible", false);
            compare(editor.selectedAgent.modelId, data.chosen);
        }

        // Rows are grouped under their maker and show prices, context and marks.
        function test_pickerRows() {
            useListedModels();
            openPicker();
            const list = child("modelList");
            for (const c of "gpt-4o")
                keyClick(c);
            compare(list.count, 2);
            const row = list.itemAtIndex(0);
            verify(row);
            compare(row.modelId, "openai/gpt-4o");
            verify(findChild(row, "rowDetails").text.indexOf("$2.50 in") === 0);
            verify(findChild(row, "rowDetails").text.endsWith("128K context"));
            verify(findChild(row, "imageMark").visible);
            compare(findChild(row, "imageMark").Accessible.name, "Takes images");
            verify(!findChild(row, "reasoningMark").visible);
            compare(list.currentSection, "OpenAI");
            verify(findChild(row, "makerHeading").visible);
            compare(findChild(row, "makerHeading").text, "OpenAI");
            verify(!findChild(list.itemAtIndex(1), "makerHeading").visible);
            keyClick(Qt.Key_Escape);
        }

        // A listed model that takes no temperature turns the control off, with the note.
        function test_listedModelWithoutTemperature() {
            useListedModels();
            verify(child("temperatureSlider").enabled);
            chooseModel("o3 mini");
            compare(editor.selectedAgent.modelId, "openai/o3-mini");
            verify(!child("temperatureSlider").enabled);
            verify(child("reasoningNote").visible);
            compare(child("temperatureText").text, "1.00");
        }

        // An assistant whose model is no longer listed says so, under the name it stored.
        function test_modelNoLongerOffered() {
            useListedModels();
            verify(!child("notOffered").visible);
            editor.selectedAgent.modelId = "openai/gpt-3.5-turbo-0301";
            verify(child("notOffered").visible);
            compare(child("notOfferedName").text, "openai/gpt-3.5-turbo-0301");
            compare(child("notOfferedNote").text, "This model is no longer offered. Choose another in the assistant's settings.");
            compare(child("notOfferedNote").color, Theme.destructiveText);
            verify(!child("bestFor").parent.visible);
            chooseModel("gemini");
            verify(!child("notOffered").visible);
        }

        function test_longToastStaysOnOneLine() {
            editor.toast.present("A very long message ".repeat(40), 2);
            const text = child("toastText");
            compare(text.lineCount, 1);
            verify(child("toast").width <= view.width);
            compare(child("toastBackground").color, Theme.accent);
        }

        function test_zzScreenshots() {
            const dir = fixture.screenshotDir();
            if (dir === "")
                skip("set TAVIX_SCREENSHOT_DIR to write pictures");
            saveNamed("Code Reviewer");
            fixture.advanceClock(3000);
            click(child("newAssistantButton"));
            saveNamed("Math Tutor");
            chooseModel("GPT-o1");
            for (const dark of [false, true]) {
                Theme.dark = dark;
                editor.toast.present("Assistant saved successfully", 0);
                wait(600); // let the toast's slide-in finish before the picture
                waitForRendering(view);
                grabImage(view).save(dir + "/agentview-" + (dark ? "dark" : "light") + ".png");
                fixture.advanceClock(3000);
            }
            // The window at an everyday size, scrolled to the top.
            Theme.dark = false;
            root.width = 900;
            root.height = 700;
            waitForRendering(view);
            grabImage(view).save(dir + "/agentview-900x700.png");
            // The picker open over OpenRouter's list, narrowed by a word; the popup lies
            // over the whole window, so the picture is of the window.
            useListedModels();
            openPicker();
            keyClick("o");
            waitForRendering(view);
            grabImage(root.Window.contentItem).save(dir + "/agentview-picker.png");
            keyClick(Qt.Key_Escape);
            root.width = 1000;
            root.height = 1300;
        }
    }
}

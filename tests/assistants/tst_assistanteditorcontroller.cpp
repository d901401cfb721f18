/*
 * Drives an AssistantEditorController against a StoreFixture and compares what the editor shows
 * with what the store holds. The tests that need records build the store first and the editor on
 * its context second, so the editor is destroyed before the store it works in. Edits go through
 * the editor's setters to the selected agent, and save() hands that agent to the store. Results
 * are then read from both sides: from the editor, its agent list and its toast, and from the store
 * through storedField() and storedAgentCount(). The store already holds one default assistant, so
 * the expected stored counts start at 1, not 0.
 */
#include "StoreFixture.h"
#include "core/Clock.h"
#include "ui/assistants/AssistantEditorController.h"

#include "core/LanguageModelCatalog.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

// The editor's rules against a real store: what is stored, what is listed, what is
// reported, and what survives a failed save.
class TestAssistantEditorController : public QObject {
    Q_OBJECT
private slots:

    // Qt Test calls this before the test of the same name and runs that test once per row, with a
    // fresh QFETCH of both columns.
    void temperatureIsStoredToTwoDecimals_data()
    {
        QTest::addColumn<double>("slider");
        QTest::addColumn<double>("stored");
        QTest::newRow("0.3712") << 0.3712 << 0.37;
        // In binary, 0.57 * 100 comes out just below 57, so cutting off the decimals instead of
        // rounding would give 0.56 here.
        QTest::newRow("0.57 exactly") << 0.57 << 0.57;
        // 0.125 is held exactly in binary, which makes this a true tie: it has to go up to 0.13,
        // where rounding half to even would give 0.12.
        QTest::newRow("half up") << 0.125 << 0.13;
        QTest::newRow("half of a step") << 0.005 << 0.01;
        QTest::newRow("just below half") << 0.0049 << 0.0;
        QTest::newRow("top") << 0.999 << 1.0;
        QTest::newRow("above range") << 1.7 << 1.0;
        QTest::newRow("below range") << -0.2 << 0.0;
        // NaN compares false with both ends of the range, so a plain range check can let it
        // through; the expected result is the lower end.
        QTest::newRow("nan") << std::nan("") << 0.0;
    }
    void temperatureIsStoredToTwoDecimals()
    {
        QFETCH(double, slider);
        QFETCH(double, stored);
        // Exact equality: the stored double is the one the two-decimal literal names.
        QCOMPARE(AssistantEditorController::roundedTemperature(slider), stored);
    }

    // The value is rounded when the slider moves, not when the assistant is saved: the text
    // already reads 0.37 before save(). The name is needed because save() refuses an assistant
    // without one.
    void savedTemperatureReachesTheFileExactly()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        editor.setName(QStringLiteral("Tutor"));
        editor.setTemperatureFromSlider(0.3712);
        QCOMPARE(editor.temperatureText(), QStringLiteral("0.37"));
        QVERIFY(editor.save());
        QCOMPARE(store.storedField(editor.selectedAgent(), "agent", "temperature").toDouble(),
                 0.37);
    }

    // Choosing "o1" moves the temperature from 0.3 to 1.0 and locks it, so the later 0.2 is
    // ignored. Choosing "gpt41" unlocks it again, but the 0.3 from before is not brought back: the
    // value stays at 1.0 until the slider moves.
    void reasoningModelFixesTheTemperature()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        editor.setTemperatureFromSlider(0.3);
        editor.chooseModel(QStringLiteral("o1"));
        QCOMPARE(editor.temperature(), 1.0);
        QVERIFY(!editor.temperatureEnabled());
        editor.setTemperatureFromSlider(0.2); // a disabled slider cannot move it
        QCOMPARE(editor.temperature(), 1.0);
        editor.chooseModel(QStringLiteral("gpt41"));
        QCOMPARE(editor.temperature(), 1.0);
        QVERIFY(editor.temperatureEnabled());
        QCOMPARE(editor.selectedAgent()->modelId(), QStringLiteral("gpt41"));
    }

    // The picker's list over OpenRouter's: every word of the filter has to appear in the
    // name, id or maker, case aside; the rows stay in display order.
    void modelChoicesFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("ids");
        // The ids in the order the picker shows them without a filter. The rows below pick their
        // expected results by position, so inserting or moving an entry here shifts those indexes
        // too.
        const QStringList all = {QStringLiteral("anthropic/claude-3-haiku"),
                                 QStringLiteral("anthropic/claude-3.5-sonnet"),
                                 QStringLiteral("deepseek/deepseek-r1"),
                                 QStringLiteral("google/gemini-2.0-flash-001"),
                                 QStringLiteral("meta-llama/llama-3.3-70b-instruct"),
                                 QStringLiteral("mistralai/mistral-large"),
                                 QStringLiteral("openai/codex-mini"),
                                 QStringLiteral("openai/gpt-4o"),
                                 QStringLiteral("openai/gpt-4o-mini"),
                                 QStringLiteral("openai/o3-mini"),
                                 QStringLiteral("qwen/qwq-32b"),
                                 QStringLiteral("mystery-model")};
        QTest::newRow("none: all, makers A to Z, then no maker") << QString() << all;
        // Only spaces leave no word to look for, so this acts like no filter.
        QTest::newRow("blank") << QStringLiteral("   ") << all;
        QTest::newRow("name, other case")
            << QStringLiteral("CLAUDE") << QStringList{all.at(0), all.at(1)};
        QTest::newRow("maker") << QStringLiteral("openai")
                               << QStringList{all.at(6), all.at(7), all.at(8), all.at(9)};
        // With its slash, this text occurs in the id but not in a maker's or a model's name.
        QTest::newRow("id only") << QStringLiteral("meta-llama/") << QStringList{all.at(4)};
        // Each word rules something out: "mini" drops openai/gpt-4o, and "gpt" drops
        // openai/o3-mini and openai/codex-mini.
        QTest::newRow("words of the name, all needed")
            << QStringLiteral("gpt 4o mini") << QStringList{all.at(8)};
        QTest::newRow("words in any order, across fields")
            << QStringLiteral("r1 DeepSeek") << QStringList{all.at(2)};
        // Each word matches one of the two Claude entries, but no single entry has both, so
        // nothing is left.
        QTest::newRow("words of different entries")
            << QStringLiteral("sonnet haiku") << QStringList{};
        QTest::newRow("no match") << QStringLiteral("nothing-like-this") << QStringList{};
    }
    void modelChoicesFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, ids);
        StoreFixture store;
        store.useListedModels();
        AssistantEditorController editor(store.context());
        LanguageModelListModel *choices = editor.modelChoices();
        choices->setFilterText(filter);
        QStringList shown;
        for (int row = 0; row < choices->rowCount(); ++row)
            shown.append(choices->idAt(row));
        QCOMPARE(shown, ids);
        // The count property has to agree with the filtered rows, not with the whole catalog.
        QCOMPARE(choices->property("count").toInt(), ids.size());
    }

    // Rows come grouped by maker (A to Z, case aside), names A to Z within a maker, with
    // what a row shows.
    void modelChoicesAreGroupedByMaker()
    {
        StoreFixture store;
        store.useListedModels();
        AssistantEditorController editor(store.context());
        const LanguageModelListModel *choices = editor.modelChoices();
        const QHash<int, QByteArray> roles = choices->roleNames();
        // Looks a role up by its name, as a QML delegate does, so the role names are tested along
        // with the values. A misspelt name would give key 0, which is Qt::DisplayRole, rather than
        // an error.
        const auto value = [&](int row, const char *role) {
            return choices->data(choices->index(row), roles.key(role));
        };
        QStringList makers;
        QStringList openAiNames;
        for (int row = 0; row < choices->rowCount(); ++row) {
            const QString maker = value(row, "maker").toString();
            // A maker is added only when it differs from the row before. If a maker's rows were
            // split by another's, it would appear twice in the list and the comparison below would
            // fail.
            if (makers.isEmpty() || makers.constLast() != maker)
                makers.append(maker);
            if (maker == QLatin1String("OpenAI"))
                openAiNames.append(value(row, "displayName").toString());
        }
        // The empty name at the end stands for the model without a maker, which sorts last and not
        // first as an empty string would.
        QCOMPARE(makers, (QStringList{"Anthropic", "DeepSeek", "Google", "Meta", "Mistral",
                                      "OpenAI", "Qwen", ""}));
        // "codex-mini" comes before "GPT-4o" only because case is ignored; by character code the
        // capital G would go first.
        QCOMPARE(openAiNames, (QStringList{"codex-mini", "GPT-4o", "GPT-4o-mini", "o3 Mini"}));

        const int gpt4o = choices->rowOf(QStringLiteral("openai/gpt-4o"));
        QCOMPARE(value(gpt4o, "priceText").toString(),
                 QStringLiteral("$2.50 in \u00b7 $10.00 out per 1M tokens"));
        QCOMPARE(value(gpt4o, "contextText").toString(), QStringLiteral("128K context"));
        QVERIFY(value(gpt4o, "takesImages").toBool());
        QVERIFY(!value(gpt4o, "reasons").toBool());
        const int r1 = choices->rowOf(QStringLiteral("deepseek/deepseek-r1"));
        QVERIFY(value(r1, "reasons").toBool());
        QVERIFY(!value(r1, "takesImages").toBool());
        QCOMPARE(value(r1, "priceText").toString(), QString());
    }

    // A new list in the catalog (a refresh) reaches the picker whole, filter kept.
    void modelChoicesFollowTheCatalog()
    {
        StoreFixture store;
        store.useListedModels();
        AssistantEditorController editor(store.context());
        LanguageModelListModel *choices = editor.modelChoices();
        choices->setFilterText(QStringLiteral("claude"));
        QCOMPARE(choices->rowCount(), 2);
        // Made after the filter is set, so that only resets caused by the new list are counted.
        QSignalSpy resets(choices, &QAbstractItemModel::modelReset);
        LanguageModel opus;
        opus.id = opus.apiName = QStringLiteral("anthropic/claude-opus-4");
        opus.displayName = QStringLiteral("Claude Opus 4");
        opus.maker = QStringLiteral("Anthropic");
        // This replaces the old list rather than adding to it: the two Claude rows seen before are
        // gone and the one new row remains, still passing the "claude" filter.
        store.catalog().setListedModels({opus}, QDateTime::currentDateTimeUtc());
        QCOMPARE(resets.count(), 1);
        QCOMPARE(choices->rowCount(), 1);
        QCOMPARE(choices->idAt(0), opus.id);
    }

    // A listed model that names its parameters without "temperature" fixes the temperature
    // as a reasoning model does; an id not on offer changes nothing.
    void listedModelWithoutTemperatureFixesIt()
    {
        // Three cases in turn: o3-mini locks the temperature at 1.0; deepseek-r1 reasons too but
        // leaves it free, so reasoning alone does not decide for a listed model; and gpt-5 is not
        // in the list, so the choice stays on deepseek-r1.
        StoreFixture store;
        store.useListedModels();
        AssistantEditorController editor(store.context());
        editor.setTemperatureFromSlider(0.3);
        editor.chooseModel(QStringLiteral("openai/o3-mini"));
        QCOMPARE(editor.selectedAgent()->modelId(), QStringLiteral("openai/o3-mini"));
        QVERIFY(!editor.temperatureEnabled());
        QCOMPARE(editor.temperature(), 1.0);
        editor.chooseModel(QStringLiteral("deepseek/deepseek-r1")); // reasons, takes one
        QVERIFY(editor.temperatureEnabled());
        editor.chooseModel(QStringLiteral("openai/gpt-5"));
        QCOMPARE(editor.selectedAgent()->modelId(), QStringLiteral("deepseek/deepseek-r1"));
    }

    // An assistant whose model OpenRouter no longer lists keeps it, by the name it stored,
    // marked as not offered.
    void modelNoLongerListedIsNotOffered()
    {
        StoreFixture store;
        store.useListedModels();
        AssistantEditorController editor(store.context());
        QVERIFY(editor.model().offered);
        // Set on the record directly, because chooseModel() ignores an id that is not on offer.
        editor.selectedAgent()->setModelId(QStringLiteral("openai/gpt-3.5-turbo-0301"));
        QVERIFY(!editor.model().offered);
        QCOMPARE(editor.model().displayName, QStringLiteral("openai/gpt-3.5-turbo-0301"));
        QCOMPARE(editor.modelChoices()->rowOf(QStringLiteral("openai/gpt-3.5-turbo-0301")), -1);
    }

    // The default assistant is in the store but left out of the editor's list. With nothing else
    // to select, the editor starts on a new assistant, which cannot be saved while it has no name.
    void defaultAssistantIsNeverListed()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        QCOMPARE(store.storedAgentCount(), 1);
        QCOMPARE(editor.agents()->count(), 0);
        QVERIFY(editor.isNew());
        QVERIFY(!editor.canSave());
    }

    void newestIsListedFirst()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        for (const char *name : {"First", "Second", "Third"}) {
            editor.newAgent();
            editor.setName(QLatin1String(name));
            // The list grows by one with each save, so the three creation times are moved ahead by
            // 0, 1 and 2 seconds. Without this, assistants made within the same millisecond could
            // tie and their order would not be settled.
            editor.selectedAgent()->setCreatedAt(
                QDateTime::currentDateTimeUtc().addSecs(editor.agents()->count()));
            QVERIFY(editor.save());
        }
        const auto listed = editor.agents()->as<Agent>();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed.at(0)->name(), QStringLiteral("Third"));
        QCOMPARE(listed.at(2)->name(), QStringLiteral("First"));
    }

    // A name is set so that save() gets past its own check and fails in the store. The agent then
    // stays selected and inserted, so a later save can still write it, while the stored count
    // stays at the default assistant's 1.
    void failedSaveKeepsTheAssistantAndReportsIt()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        editor.setName(QStringLiteral("Unwritable"));
        Agent *agent = editor.selectedAgent();
        QVERIFY(store.refuseWrites());
        QVERIFY(!editor.save());
        QCOMPARE(editor.toast()->message(), QStringLiteral("Failed to save assistant"));
        QCOMPARE(editor.toast()->type(), ToastController::Error);
        QVERIFY(editor.toast()->show());
        QCOMPARE(editor.selectedAgent(), agent);
        QVERIFY(agent->isInserted());
        QVERIFY(store.context()->hasChanges()); // nothing lost: still pending
        QCOMPARE(store.storedAgentCount(), 1);
        // The toast hides by the manual clock, so its three seconds pass here without waiting.
        m_clock.advance(3000);
        QVERIFY(!editor.toast()->show());
    }

    // Unlike a failed write, a missing name is refused quietly: no toast appears and the agent
    // does not even enter the context.
    void emptyNameSavesNothing()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        QVERIFY(!editor.save());
        QVERIFY(!editor.toast()->show());
        QVERIFY(!editor.selectedAgent()->isInserted());
        QCOMPARE(store.storedAgentCount(), 1);
    }

    void deleteLeavesChatsWithoutAssistant()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        editor.setName(QStringLiteral("Shared"));
        QVERIFY(editor.save());
        Agent *agent = editor.selectedAgent();
        QList<QObject *> chats;
        for (int i = 0; i < 3; ++i)
            chats.append(store.addChat(agent));
        // Checked before the delete, so that the null agentId read later shows a link that was
        // cleared and not one that was never stored.
        QCOMPARE(store.storedField(chats.at(0), "chat", "agentId").toString(),
                 StoreFixture::key(agent));

        editor.deleteSelected();
        QVERIFY(editor.isNew());
        QVERIFY(editor.selectedAgent() != agent);
        QVERIFY(editor.selectedAgent()->name().isEmpty());
        QCOMPARE(editor.agents()->count(), 0);
        // Writes pending changes before the stored fields are read; the loop then checks each chat
        // both in memory and in the store.
        QVERIFY(store.save());
        for (QObject *chat : chats) {
            QCOMPARE(qobject_cast<AiChat *>(chat)->agent(), nullptr);
            QVERIFY(store.storedField(chat, "chat", "agentId").isNull());
            QVERIFY(!store.storedField(chat, "chat", "id").isNull()); // the chat itself stays
        }
        QCOMPARE(store.storedAgentCount(), 1);
    }

    // Selecting another assistant throws away a new one that was not saved, even if it already has
    // a name. The final count of 2 is the default assistant and "Kept".
    void unsavedNewAssistantIsDropped()
    {
        StoreFixture store;
        AssistantEditorController editor(store.context());
        editor.setName(QStringLiteral("Kept"));
        QVERIFY(editor.save());
        Agent *kept = editor.selectedAgent();
        editor.newAgent();
        QPointer<Agent> draft = editor.selectedAgent();
        editor.setName(QStringLiteral("Draft"));
        editor.select(kept);
        // The draft is released with a deferred delete, which normally waits for the event loop.
        // No loop runs here, so the event is delivered by hand before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(draft.isNull());
        QCOMPARE(editor.selectedAgent(), kept);
        QVERIFY(!editor.isNew());
        QVERIFY(store.save());
        QCOMPARE(store.storedAgentCount(), 2);
    }

private:
    // Shared by all tests of this class, so its time runs on from one test to the next; the tests
    // only rely on how far they move it.
    ManualClock m_clock;
};

QTEST_GUILESS_MAIN(TestAssistantEditorController)
#include "tst_assistanteditorcontroller.moc"

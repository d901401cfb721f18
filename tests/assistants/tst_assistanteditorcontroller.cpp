#include "StoreFixture.h"
#include "core/Clock.h"
#include "ui/assistants/AssistantEditorController.h"

#include "core/LanguageModelCatalog.h"

#include <QTest>

#include <cmath>

// The editor's rules against a real store: what is stored, what is listed, what is
// reported, and what survives a failed save.
class TestAssistantEditorController : public QObject {
    Q_OBJECT
private slots:

    void temperatureIsStoredToTwoDecimals_data()
    {
        QTest::addColumn<double>("slider");
        QTest::addColumn<double>("stored");
        QTest::newRow("0.3712") << 0.3712 << 0.37;
        QTest::newRow("0.57 exactly") << 0.57 << 0.57;
        QTest::newRow("half up") << 0.125 << 0.13;
        QTest::newRow("half of a step") << 0.005 << 0.01;
        QTest::newRow("just below half") << 0.0049 << 0.0;
        QTest::newRow("top") << 0.999 << 1.0;
        QTest::newRow("above range") << 1.7 << 1.0;
        QTest::newRow("below range") << -0.2 << 0.0;
        QTest::newRow("nan") << std::nan("") << 0.0;
    }
    void temperatureIsStoredToTwoDecimals()
    {
        QFETCH(double, slider);
        QFETCH(double, stored);
        // Exact equality: the stored double is the one the two-decimal literal names.
        QCOMPARE(AssistantEditorController::roundedTemperature(slider), stored);
    }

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
            editor.selectedAgent()->setCreatedAt(
                QDateTime::currentDateTimeUtc().addSecs(editor.agents()->count()));
            QVERIFY(editor.save());
        }
        const auto listed = editor.agents()->as<Agent>();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed.at(0)->name(), QStringLiteral("Third"));
        QCOMPARE(listed.at(2)->name(), QStringLiteral("First"));
    }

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
        m_clock.advance(3000);
        QVERIFY(!editor.toast()->show());
    }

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
        QCOMPARE(store.storedField(chats.at(0), "chat", "agentId").toString(),
                 StoreFixture::key(agent));

        editor.deleteSelected();
        QVERIFY(editor.isNew());
        QVERIFY(editor.selectedAgent() != agent);
        QVERIFY(editor.selectedAgent()->name().isEmpty());
        QCOMPARE(editor.agents()->count(), 0);
        QVERIFY(store.save());
        for (QObject *chat : chats) {
            QCOMPARE(qobject_cast<AiChat *>(chat)->agent(), nullptr);
            QVERIFY(store.storedField(chat, "chat", "agentId").isNull());
            QVERIFY(!store.storedField(chat, "chat", "id").isNull()); // the chat itself stays
        }
        QCOMPARE(store.storedAgentCount(), 1);
    }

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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(draft.isNull());
        QCOMPARE(editor.selectedAgent(), kept);
        QVERIFY(!editor.isNew());
        QVERIFY(store.save());
        QCOMPARE(store.storedAgentCount(), 2);
    }

private:
    ManualClock m_clock;
};

QTEST_GUILESS_MAIN(TestAssistantEditorController)
#include "tst_assistanteditorcontroller.moc"

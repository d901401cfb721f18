/*
 * Runs a Qt Test suite over chat records and the store that keeps them on disk. The usual path is
 * to open a store in a temporary directory, build and link records, let a save or the closing of
 * the store write them, then open the directory again and compare what comes back. Inner blocks
 * therefore matter: the end of a block closes the store before the next step reads its file. Ids
 * are carried from one opening to the next, since a new opening makes new objects. Where the
 * store's own view is not enough, a case reads or edits the SQLite file directly. The test class
 * holds no state between cases.
 */
#include "core/AppInfo.h"
#include "core/LanguageModelCatalog.h"
#include "core/SqliteDatabase.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AgentCodec.h"
#include "records/AiChat.h"
#include "records/AiChatCodec.h"
#include "records/Annotation.h"
#include "records/AnnotationCodec.h"
#include "records/AnswerJournal.h"
#include "records/DefaultAgent.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {
// Puts the reason for a failed open in the test log and hands back a null pointer. The caller owns
// the store, so the pointer's scope decides when it closes, and closing writes pending changes.
// Several cases open a directory a second time while the first store is still open, to read what
// has reached the disk.
std::unique_ptr<StoreFile> openStore(const QString &dir)
{
    QString error;
    auto storeFile = StoreFile::open(dir, &error);
    if (!storeFile)
        qWarning("open failed: %s", qPrintable(error));
    return storeFile;
}

// Lets a case prove that a refused file kept its exact bytes. The hash covers the named file alone
// and not a write-ahead log beside it, so a case whose last edits may sit in that log has to
// checkpoint before it takes the first hash.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

// Long on purpose: a table of independent cases, one per behaviour of the record store.
class RecordsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls these private slots in the order they are declared. A slot whose name ends in
    // _data fills the table for the slot it is named after, so renaming one of a pair means
    // renaming the other; otherwise the test runs without its rows.
    void newRecordsCarryTheirDefaults();
    void messageEqualityNeedsIdAndCreationTime();
    void roundTripKeepsEveryField();
    void changesReachDiskWithoutExplicitSave();
    void deletingChatRemovesMessagesImagesAndCitations();
    void deletingImageDeletesItsMessage();
    void deletingAssistantLeavesItsChats();
    void toolDecodingNeedsBothKeys();
    void defaultAssistantIsCreatedOnce();
    void defaultsOfTheirOwnIdsSettleToTheSharedOne();
    void catalogLookup_data();
    void catalogLookup();
    void catalogShape();
    void unknownModelFallsBackWithoutRewriting();
    void assistantsResolveTheirModelInTheirStoresCatalog();
    void openingLoadsNoMessagesUntilNeeded();
    void newerStoreIsRefusedAndLeftAlone_data();
    void newerStoreIsRefusedAndLeftAlone();
    void corruptFileIsRefused();
    void liveQueryFollowsInsertsDeletesAndSortKeys();
    void messagesMadeInOneMillisecondKeepTheirOrder();
    void tiesInOlderStoresLoadInOneStableOrder();
    void unwritableRecordHoldsBackNothingElse();
    void readOnlyStoreKeepsChangesAndRetries();
    void olderStoreGainsTheNewColumns();
    void deferredRecordIsWrittenWhenResumed();
    void journalKeepsWhatWasAppended();
    void filesThatAreNoStoreAreRefusedUntouched_data();
    void filesThatAreNoStoreAreRefusedUntouched();
    void titlesAndNamesKeepToOneLine_data();
    void titlesAndNamesKeepToOneLine();
};

void RecordsTest::newRecordsCarryTheirDefaults()
{
    Message m(Message::Role::User, QStringLiteral("hi"));
    QVERIFY(m.annotations().isEmpty());
    QVERIFY(m.tools().isEmpty());
    QVERIFY(m.images().isEmpty());
    QCOMPARE(m.promptTokens(), 0);
    QCOMPARE(m.completionTokens(), 0);
    QVERIFY(!m.usedWebSearch());
    QCOMPARE(m.chat(), nullptr);

    // A moment three days back cannot be mistaken for the current time, so the checks show that
    // the constructor uses the time it is given, and that updatedAt starts out equal to createdAt.
    const QDateTime t = QDateTime::currentDateTimeUtc().addDays(-3);
    AiChat chat(QStringLiteral("New Chat"), t);
    QCOMPARE(chat.createdAt(), t);
    QCOMPARE(chat.updatedAt(), t);
    QCOMPARE(chat.agent(), nullptr);

    Agent blank;
    QCOMPARE(blank.modelId(), QStringLiteral("gpt4o"));
    QCOMPARE(blank.temperature(), 0.5);
    QVERIFY(!blank.isDefault());
    QCOMPARE(blank.isDefaultInt(), 0);
    // The flag has an integer twin that must follow it: 0 while false, 1 once set. The integer is
    // what the ordering in defaultAssistantIsCreatedOnce compares.
    blank.setIsDefault(true);
    QCOMPARE(blank.isDefaultInt(), 1);
    QVERIFY(!blank.id().isNull());
}

void RecordsTest::messageEqualityNeedsIdAndCreationTime()
{
    Message a(Message::Role::User, QString());
    Message b(Message::Role::User, QString());
    // Both messages are user messages without text, so equal role and equal content are not enough
    // to make two messages the same.
    QVERIFY(!a.sameAs(&b));
    a.setCreatedAt(b.createdAt().addSecs(1));
    // Same id, different time: still different.
    auto *c = new Message(Message::Role::User, QString());
    QVERIFY(!c->sameAs(&a));
    QVERIFY(c->sameAs(c));
    delete c;
}

void RecordsTest::roundTripKeepsEveryField()
{
    QTemporaryDir dir;
    QUuid chatId, promptId, answerId, agentId, imageId, annotationId;
    // The odd 123 milliseconds are there on purpose: a store that kept whole seconds would bring
    // back 1700000000000 and fail the comparison of createdAt.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    {
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        auto *agent =
            new Agent(QStringLiteral("Coder"), LanguageModelCatalog::builtIn().model("o1"),
                      QStringLiteral("Be terse."));
        agent->setTemperature(0.37);
        ctx->insert(agent);
        // The title mixes a character outside Latin-1, both kinds of quote and a semicolon, so it
        // comes back unchanged only if the text is neither spliced into SQL nor squeezed into a
        // narrower encoding.
        auto *chat = new AiChat(QStringLiteral("Trip ✈ \"quotes\" 'and' ; DROP"), t0);
        chat->setAgent(agent);
        chat->setUpdatedAt(t0.addSecs(60));
        ctx->insert(chat);
        // The message is given its chat and is never inserted by hand. It joins the store through
        // that link, as do the image through its message and the citation through setMessage; the
        // check on store() just before the save proves it for the four of them.
        auto *prompt = new Message(Message::Role::User, QStringLiteral("line1\nline2 ünï"), chat);
        prompt->setCreatedAt(t0.addSecs(1));
        // The length is passed because the data holds a zero byte. Without the 7, QByteArray would
        // stop at that byte and keep just the first four.
        auto *image = new AImage(QByteArray("\x89PNG\0\x01\x02", 7), prompt);
        auto *answer = new Message(Message::Role::Assistant, QStringLiteral("**bold**"), chat);
        // One second after the prompt, so sortedMessages has a clear order to return and the later
        // checks can rely on index 0 for the prompt and index 1 for the answer.
        answer->setCreatedAt(t0.addSecs(2));
        answer->setUsedWebSearch(true);
        answer->setPromptTokens(120);
        answer->setCompletionTokens(38);
        answer->setTools({{QStringLiteral("web_search"), QStringLiteral("high")}});
        answer->setEnding(Message::Ending::Failed, QStringLiteral("OpenRouter said no"));
        auto *cite = new Annotation;
        cite->setType(QStringLiteral("url_citation"));
        cite->setUrl(QStringLiteral("https://example.org/a"));
        cite->setMessage(answer);
        QVERIFY(prompt->store() && image->store() && answer->store() && cite->store());
        QVERIFY(ctx->save());
        // The ids are copied out before the block ends, because the next opening builds its own
        // objects and these pointers mean nothing there.
        chatId = chat->id(), promptId = prompt->id(), answerId = answer->id();
        agentId = agent->id(), imageId = image->id(), annotationId = cite->id();
    }
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    auto *chat = qobject_cast<AiChat *>(ctx->find(chatId));
    QVERIFY(chat);
    QCOMPARE(chat->title(), QStringLiteral("Trip ✈ \"quotes\" 'and' ; DROP"));
    QCOMPARE(chat->createdAt(), t0);
    QCOMPARE(chat->updatedAt(), t0.addSecs(60));
    QVERIFY(chat->agent());
    QCOMPARE(chat->agent()->id(), agentId);
    QCOMPARE(chat->agent()->name(), QStringLiteral("Coder"));
    QCOMPARE(chat->agent()->modelId(), QStringLiteral("o1"));
    QCOMPARE(chat->agent()->temperature(), 0.37);
    QCOMPARE(chat->agent()->systemPromt(), QStringLiteral("Be terse."));
    // The agent's list of chats is the other side of the link set with setAgent. It has to be
    // rebuilt on loading and to hold the very object that find returned, not a second copy of the
    // chat.
    QCOMPARE(chat->agent()->chats(), QList<AiChat *>{chat});

    const auto messages = chat->sortedMessages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0]->id(), promptId);
    QCOMPARE(messages[0]->role(), Message::Role::User);
    QCOMPARE(messages[0]->content(), QStringLiteral("line1\nline2 ünï"));
    QCOMPARE(messages[0]->images().size(), 1);
    QCOMPARE(messages[0]->images()[0]->id(), imageId);
    QCOMPARE(messages[0]->images()[0]->data(), QByteArray("\x89PNG\0\x01\x02", 7));
    QCOMPARE(messages[1]->id(), answerId);
    QCOMPARE(messages[1]->role(), Message::Role::Assistant);
    QVERIFY(messages[1]->usedWebSearch());
    QCOMPARE(messages[1]->promptTokens(), 120);
    QCOMPARE(messages[1]->completionTokens(), 38);
    QCOMPARE(messages[1]->tools().size(), 1);
    QCOMPARE(messages[1]->tools()[0].searchContextSize, QStringLiteral("high"));
    QCOMPARE(messages[1]->ending(), Message::Ending::Failed);
    QCOMPARE(messages[1]->endingNote(), QStringLiteral("OpenRouter said no"));
    // The prompt was never given an ending, so it must read as complete with an empty note. This
    // also shows that the failed ending of the answer did not spill over to its neighbour.
    QCOMPARE(messages[0]->ending(), Message::Ending::Complete);
    QCOMPARE(messages[0]->endingNote(), QString());
    QCOMPARE(messages[1]->annotations().size(), 1);
    Annotation *cite = messages[1]->annotations()[0];
    QCOMPARE(cite->id(), annotationId);
    QCOMPARE(cite->url(), std::optional<QString>(QStringLiteral("https://example.org/a")));
    // The citation was given no title, and that must come back as no value rather than as an empty
    // string; the two are different states of the field.
    QCOMPARE(cite->title(), std::nullopt);
    QCOMPARE(messages[1]->chat(), chat);
}

void RecordsTest::changesReachDiskWithoutExplicitSave()
{
    QTemporaryDir dir;
    QUuid keptId, droppedId;
    {
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        // A short delay lets the automatic save happen well within the time that the QTRY check
        // below is willing to wait.
        ctx->setAutosaveDelay(5);
        auto *dropped = new AiChat(QStringLiteral("dropped"), QDateTime::currentDateTimeUtc());
        ctx->insert(dropped);
        // Saved first so that the chat has a row on disk. Otherwise the later removal would have
        // nothing to delete, and the check through the second reader would prove nothing.
        QVERIFY(ctx->save());
        droppedId = dropped->id();

        auto *kept = new AiChat(QStringLiteral("kept"), QDateTime::currentDateTimeUtc());
        ctx->insert(kept);
        ctx->remove(dropped);
        keptId = kept->id();
        // The insert and the removal are both pending here, and no one calls save. QTRY_VERIFY
        // keeps the event loop turning while it waits, which the automatic save needs; a plain
        // QVERIFY would look before it had a chance to run.
        QTRY_VERIFY(!ctx->hasChanges());
        // A second reader sees the automatic save while this store is still open.
        auto reader = openStore(dir.path());
        QVERIFY(reader->store()->find(keptId));
        QVERIFY(!reader->store()->find(droppedId));
        // Changed after the automatic save was seen, so this title is normally still pending when
        // the block ends. The reader was declared after the store and is therefore destroyed
        // first, and the store then writes the new title as it closes.
        kept->setTitle(QStringLiteral("renamed"));
    } // closing writes what is still pending
    auto store = openStore(dir.path());
    auto *kept = qobject_cast<AiChat *>(store->store()->find(keptId));
    QVERIFY(kept);
    QCOMPARE(kept->title(), QStringLiteral("renamed"));
}

void RecordsTest::deletingChatRemovesMessagesImagesAndCitations()
{
    QTemporaryDir dir;
    QUuid chatId, otherId;
    {
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        auto *chat = new AiChat(QStringLiteral("gone"), QDateTime::currentDateTimeUtc());
        ctx->insert(chat);
        auto *m1 = new Message(Message::Role::User, QStringLiteral("a"), chat);
        new AImage(QByteArray("one"), m1);
        new AImage(QByteArray("two"), m1);
        auto *m2 = new Message(Message::Role::Assistant, QStringLiteral("b"), chat);
        auto *cite = new Annotation;
        cite->setMessage(m2);
        new Message(Message::Role::User, QStringLiteral("c"), chat);
        // A second chat with one message of its own is the control: a delete that reached too far
        // would take message d as well, and the count of one message below would fail.
        auto *other = new AiChat(QStringLiteral("stays"), QDateTime::currentDateTimeUtc());
        ctx->insert(other);
        new Message(Message::Role::User, QStringLiteral("d"), other);
        QVERIFY(ctx->save());
        chatId = chat->id();
        otherId = other->id();
    }
    {
        // Delete from a fresh open, where the chat's messages are not loaded yet.
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        // The chat is found without its messages being asked for, so the removal has to reach rows
        // that have no object in memory yet: three messages, two images and one citation.
        ctx->remove(ctx->find(chatId));
        QVERIFY(ctx->save());
    }
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    QVERIFY(!ctx->find(chatId));
    QCOMPARE(ctx->fetch<Message>().size(), 1);
    QCOMPARE(ctx->fetch<AImage>().size(), 0);
    QCOMPARE(ctx->fetch<Annotation>().size(), 0);
    QCOMPARE(qobject_cast<AiChat *>(ctx->find(otherId))->messages().size(), 1);

    // Nothing of the deleted chat is left in the file either.
    auto db = SqliteDatabase::open(store->path(), nullptr);
    // Counting rows directly shows what is in the file, whatever the record store chooses to load.
    // A row whose message is gone could otherwise stay behind unseen.
    for (const char *sql : {"SELECT count(*) FROM image", "SELECT count(*) FROM annotation"}) {
        auto q = db->prepare(sql);
        QVERIFY(q && q->step());
        QCOMPARE(q->int64(0), 0);
    }
}

void RecordsTest::deletingImageDeletesItsMessage()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    auto *chat = new AiChat(QStringLiteral("c"), QDateTime::currentDateTimeUtc());
    ctx->insert(chat);
    auto *m = new Message(Message::Role::User, QStringLiteral("p"), chat);
    auto *keep = new Message(Message::Role::User, QStringLiteral("q"), chat);
    auto *img = new AImage(QByteArray("x"), m);
    auto *img2 = new AImage(QByteArray("y"), m);
    // The removal travels up from the image to its message and down again to the message's other
    // image. It takes effect in memory at once, without a save: both report isDeleted, and the
    // chat's list has already dropped the message. It stops there, so the chat and its other
    // message remain.
    ctx->remove(img);
    QVERIFY(m->isDeleted());
    QVERIFY(img2->isDeleted());
    QCOMPARE(chat->messages(), QList<Message *>{keep});
    QVERIFY(!chat->isDeleted());
}

void RecordsTest::deletingAssistantLeavesItsChats()
{
    QTemporaryDir dir;
    QList<QUuid> chatIds;
    {
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        auto *agent = new Agent(QStringLiteral("A"), LanguageModelCatalog::builtIn().defaultModel(),
                                QString());
        ctx->insert(agent);
        for (int i = 0; i < 3; ++i) {
            auto *chat = new AiChat(QString::number(i), QDateTime::currentDateTimeUtc());
            chat->setAgent(agent);
            ctx->insert(chat);
            chatIds.append(chat->id());
        }
        // This first save puts the agent and the three references to it on disk. The removal that
        // follows then has to clear references that are already stored, not just links in memory.
        QVERIFY(ctx->save());
        ctx->remove(agent);
        QVERIFY(ctx->save());
    }
    auto store = openStore(dir.path());
    QCOMPARE(store->store()->fetch<Agent>().size(), 0);
    for (const QUuid &id : chatIds) {
        auto *chat = qobject_cast<AiChat *>(store->store()->find(id));
        QVERIFY(chat);
        // The link from chat to agent is cleared when the agent goes; the chat itself is kept.
        // This is the opposite of the link from chat to message, where deletion follows the link.
        QCOMPARE(chat->agent(), nullptr);
    }
}

void RecordsTest::toolDecodingNeedsBothKeys()
{
    QVERIFY(Message::decodeTools("[{\"type\":\"web\",\"searchContextSize\":\"low\"}]"));
    // Decoding gives no result at all if an entry lacks a key, if a value is not a string (the
    // type 1 below), or if the text is not JSON. It does not fill in a default for the missing
    // part.
    QVERIFY(!Message::decodeTools("[{\"type\":\"web\"}]"));
    QVERIFY(!Message::decodeTools("[{\"type\":1,\"searchContextSize\":\"low\"}]"));
    QVERIFY(!Message::decodeTools("not json"));
    // The bytes are compared exactly, so the order of the keys counts: type comes before
    // searchContextSize. A QJsonObject sorts its keys and would write them the other way round, so
    // building the text through one would fail here. The quotes inside the type must come out
    // escaped.
    QCOMPARE(Message::encodeTools({{QStringLiteral("web \"x\""), QStringLiteral("low")}}),
             QByteArray("[{\"type\":\"web \\\"x\\\"\",\"searchContextSize\":\"low\"}]"));
    const auto round = Message::decodeTools(
        Message::encodeTools({{QStringLiteral("web"), QStringLiteral("low")}}));
    QVERIFY(round);
    QCOMPARE(round->first().type, QStringLiteral("web"));
}

void RecordsTest::defaultAssistantIsCreatedOnce()
{
    QTemporaryDir dir;
    {
        auto store = openStore(dir.path());
        Agent *a = ensureDefaultAgent(store->store());
        QCOMPARE(a->name(), QStringLiteral("TX AI"));
        QVERIFY(a->isDefault());
        QCOMPARE(a->isDefaultInt(), 1);
        QCOMPARE(a->modelId(), QStringLiteral("gpt4o"));
        QVERIFY(a->systemPromt().isEmpty());
        // Every machine gives it the same id, so machines of one user share one.
        QCOMPARE(a->id(), defaultAgentId());
        // The second call must return the same object, not an equal one, so callers may use this
        // function as a lookup as often as they like.
        QCOMPARE(ensureDefaultAgent(store->store()), a);
        // No explicit save: closing writes it.
    }
    auto store = openStore(dir.path());
    // Called again on a store that already holds the default. The count of one below shows that
    // the agent written by the earlier opening was found and not made a second time.
    ensureDefaultAgent(store->store());
    const auto agents = store->store()->fetch<Agent>();
    QCOMPARE(agents.size(), 1);

    // The composer's order puts the default first even though it is the oldest.
    auto *newer = new Agent(QStringLiteral("Newer"), LanguageModelCatalog::builtIn().defaultModel(),
                            QString());
    // Ten seconds ahead, so that sorting by creation time alone would put this agent first. With
    // the default still in front, the comparison of isDefaultInt must have come before the dates.
    newer->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(10));
    store->store()->insert(newer);
    const auto ordered = store->store()->fetch<Agent>({}, [](const Agent *a, const Agent *b) {
        if (a->isDefaultInt() != b->isDefaultInt())
            return a->isDefaultInt() > b->isDefaultInt();
        return a->createdAt() > b->createdAt();
    });
    QCOMPARE(ordered.first()->name(), QStringLiteral("TX AI"));
}

// Defaults made under ids of their own (by an older version, or two machines' defaults merged)
// become the one default under the shared id when the store opens, their chats with them.
void RecordsTest::defaultsOfTheirOwnIdsSettleToTheSharedOne()
{
    QTemporaryDir dir;
    QList<QUuid> chatIds;
    QUuid otherId;
    {
        auto store = openStore(dir.path());
        RecordStore *ctx = store->store();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Makes two default agents under ids of their own, each with one chat. The prompt text and
        // the creation time both carry the loop number, so agent 0 is the older one and "prompt 0"
        // shows later whose settings were kept.
        for (int i = 0; i < 2; ++i) {
            auto *agent =
                new Agent(QStringLiteral("TX AI"), LanguageModelCatalog::builtIn().defaultModel(),
                          QStringLiteral("prompt %1").arg(i));
            agent->setIsDefault(true);
            agent->setCreatedAt(now.addSecs(i));
            ctx->insert(agent);
            auto *chat = new AiChat(QString::number(i), now);
            chat->setAgent(agent);
            ctx->insert(chat);
            chatIds.append(chat->id());
        }
        auto *other = new Agent(QStringLiteral("Other"),
                                LanguageModelCatalog::builtIn().defaultModel(), QString());
        ctx->insert(other);
        otherId = other->id();
        QVERIFY(ctx->save());
    }
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    const auto defaults = ctx->fetch<Agent>([](const Agent *a) { return a->isDefault(); });
    QCOMPARE(defaults.size(), 1);
    QCOMPARE(defaults.first()->id(), defaultAgentId());
    QCOMPARE(defaults.first()->systemPromt(), QStringLiteral("prompt 0")); // the oldest's
    QCOMPARE(ensureDefaultAgent(ctx), defaults.first());
    // Three agents went in and two remain: the settled default and Other. An agent that is not a
    // default has to keep its own id and must not be drawn into the merge.
    QCOMPARE(ctx->fetch<Agent>().size(), 2);
    QVERIFY(ctx->find(otherId));
    // Both chats must point at the surviving agent, including the one whose agent was dropped.
    // Losing the link, as happens when an agent is removed by hand, would be wrong for a merge.
    for (const QUuid &id : chatIds)
        QCOMPARE(qobject_cast<AiChat *>(ctx->find(id))->agent(), defaults.first());
}

void RecordsTest::catalogLookup_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("apiName");
    QTest::newRow("mini") << "gpt4o-mini"
                          << "openai/gpt-4o-mini";
    QTest::newRow("o1") << "o1"
                        << "openai/o1";
    // An id that the catalog does not know, and an empty one, both give the default model. Looking
    // up a model thus yields an entry for these too, and callers need no check for a missing
    // result.
    QTest::newRow("unknown") << "gpt5"
                             << "openai/gpt-4o";
    QTest::newRow("empty") << ""
                           << "openai/gpt-4o";
}

void RecordsTest::catalogLookup()
{
    QFETCH(QString, id);
    QFETCH(QString, apiName);
    QCOMPARE(LanguageModelCatalog::builtIn().model(id).apiName, apiName);
}

void RecordsTest::catalogShape()
{
    const auto &all = LanguageModelCatalog::builtInModels();
    QStringList ids, noTemperature;
    for (const LanguageModel &m : all) {
        ids << m.id;
        QCOMPARE(m.bestFor.size(), 5);
        if (!m.supportsTemperature)
            noTemperature << m.id;
    }
    // The list is compared in order as well as in content, so adding, removing or moving a
    // built-in model means changing this line too. The first entry, gpt4o, is also the default
    // model checked below.
    QCOMPARE(ids, QStringList({"gpt4o", "gpt41", "gpt4o-mini", "gpt4-turbo", "gpt4.5-preview", "o1",
                               "o1-mini"}));
    QCOMPARE(noTemperature, QStringList({"o1", "o1-mini"}));
    QCOMPARE(LanguageModelCatalog::builtIn().defaultModel().displayName, QStringLiteral("GPT-4o"));
    QCOMPARE(LanguageModelCatalog::builtIn().titleModel().apiName,
             QStringLiteral("openai/gpt-4o-mini"));
}

void RecordsTest::unknownModelFallsBackWithoutRewriting()
{
    QTemporaryDir dir;
    QUuid id;
    {
        auto store = openStore(dir.path());
        auto *agent = new Agent;
        agent->setModelId(QStringLiteral("retired-model"));
        store->store()->insert(agent);
        id = agent->id();
        // Two things are kept apart: modelId gives the stored text, while model() looks it up and
        // falls back to the default. The fallback must not write its answer into the record, or
        // the user's choice would be lost at the next save.
        QCOMPARE(agent->model().id, QStringLiteral("gpt4o"));
    }
    auto store = openStore(dir.path());
    auto *agent = qobject_cast<Agent *>(store->store()->find(id));
    QCOMPARE(agent->modelId(), QStringLiteral("retired-model"));
    QCOMPARE(agent->model().displayName, QStringLiteral("GPT-4o"));
    // Choosing a model on purpose does replace the stored id, unlike the fallback above.
    agent->setModel(LanguageModelCatalog::builtIn().model("o1-mini"));
    QCOMPARE(agent->modelId(), QStringLiteral("o1-mini"));
}

void RecordsTest::assistantsResolveTheirModelInTheirStoresCatalog()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    LanguageModelCatalog catalog;
    store->store()->setLanguageModels(&catalog);
    // Comparing addresses shows that the store refers to the catalog it was handed and not to a
    // copy, which is why later changes to the catalog reach the agents in the store.
    QCOMPARE(&store->store()->languageModels(), &catalog);
    auto *stored = new Agent(QStringLiteral("Stored"), catalog.model("o1"), QString());
    store->store()->insert(stored);
    auto *loose = new Agent(QStringLiteral("Loose"), catalog.model("o1"), QString());

    // The server's list takes the place of the built-in models. The stored agent asks for o1,
    // which is not on it, so it resolves to the first one offered, llama-3.2-3b, while its own
    // modelId stays o1.
    catalog.setServerModels({QStringLiteral("llama-3.2-3b"), QStringLiteral("qwen2.5")});
    QCOMPARE(stored->model().apiName, QStringLiteral("llama-3.2-3b"));
    QCOMPARE(stored->modelId(), QStringLiteral("o1"));
    // Outside a store an assistant knows the built-in models only.
    QCOMPARE(loose->model().apiName, QStringLiteral("openai/o1"));
    // The default assistant starts on the first model on offer.
    QTemporaryDir other;
    auto fresh = openStore(other.path());
    fresh->store()->setLanguageModels(&catalog);
    QCOMPARE(ensureDefaultAgent(fresh->store())->modelId(), QStringLiteral("llama-3.2-3b"));

    // An empty list brings the built-in models back. Since the agent's id was never rewritten, o1
    // resolves to openai/o1 again without anyone touching the agent.
    catalog.setServerModels({});
    QCOMPARE(stored->model().apiName, QStringLiteral("openai/o1"));
    // This agent was never inserted, so no store owns it and the test has to delete it.
    delete loose;
}

void RecordsTest::openingLoadsNoMessagesUntilNeeded()
{
    QTemporaryDir dir;
    QUuid chatId, messageId, imageId;
    {
        auto store = openStore(dir.path());
        auto *chat = new AiChat(QStringLiteral("c"), QDateTime::currentDateTimeUtc());
        store->store()->insert(chat);
        auto *m = new Message(Message::Role::User, QStringLiteral("body"), chat);
        auto *img = new AImage(QByteArray(1000, 'z'), m);
        chatId = chat->id(), messageId = m->id(), imageId = img->id();
    }
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    QVERIFY(ctx->find(chatId));
    // Shows how loading goes step by step. The chat is there after opening, but find does not load
    // a message by itself; asking the chat for its messages does. The image in turn stays unknown
    // until its message is asked for its images. Swapping these lines would change the results,
    // because each request leaves more in memory.
    QVERIFY(!ctx->find(messageId));
    auto *chat = qobject_cast<AiChat *>(ctx->find(chatId));
    QCOMPARE(chat->messages().size(), 1);
    QVERIFY(ctx->find(messageId));
    QVERIFY(!ctx->find(imageId));
    auto *img = chat->messages().first()->images().first();
    QCOMPARE(img->data().size(), 1000);
}

// A store a newer Tavix made is left as it is, and the refusal names the Tavix it needs where
// the store says (stores made before that was noted give their store version alone).
void RecordsTest::newerStoreIsRefusedAndLeftAlone_data()
{
    QTest::addColumn<QString>("writtenBy");
    QTest::addColumn<QString>("said");
    QTest::newRow("maker noted") << "9.4.0"
                                 << "install Tavix 9.4.0 or later to open it";
    // An empty writtenBy tells the test to delete the row that names the maker. The error can then
    // give no more than the version of the store.
    QTest::newRow("maker not noted") << ""
                                     << "store version 2.1.0, newer than this version";
}

void RecordsTest::newerStoreIsRefusedAndLeftAlone()
{
    QFETCH(QString, writtenBy);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QString path;
    {
        auto store = openStore(dir.path());
        path = store->path();
        store->store()->insert(new AiChat(QStringLiteral("x"), QDateTime::currentDateTimeUtc()));
    }
    {
        auto db = SqliteDatabase::open(path, nullptr);
        // Checks first that a new store does record which application version wrote its schema,
        // since the edits below depend on that row being there to change or delete.
        auto by = db->prepare("SELECT value FROM meta WHERE key='schemaWrittenBy'");
        QVERIFY(by && by->step());
        QCOMPARE(by->text(0), QLatin1String(AppInfo::version));
        by.reset();
        // Raising the version number is enough to make the store look newer. Its tables are still
        // the current ones, so the refusal has to come from the number and not from a failure to
        // read the data.
        QVERIFY(db->exec("UPDATE meta SET value='2.1.0' WHERE key='schemaVersion'"));
        if (writtenBy.isEmpty())
            QVERIFY(db->exec("DELETE FROM meta WHERE key='schemaWrittenBy'"));
        else
            QVERIFY(db->exec(QStringLiteral("UPDATE meta SET value='%1' WHERE "
                                            "key='schemaWrittenBy'")
                                 .arg(writtenBy)
                                 .toUtf8()
                                 .constData()));
        // Moves the edits from the write-ahead log into the main file and empties the log. Without
        // it the hash taken next could miss them, and a later checkpoint would change the file
        // even though the store did not.
        QVERIFY(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const QByteArray before = fileHash(path);
    QString error;
    // Starts as None so that the value Newer can only have been set by the failed open.
    StoreFile::Failure failure = StoreFile::Failure::None;
    QVERIFY(!StoreFile::open(dir.path(), &error, &failure));
    QCOMPARE(failure, StoreFile::Failure::Newer);
    QVERIFY2(error.contains(said) && error.contains("left as it is"), qPrintable(error));
    QCOMPARE(fileHash(path), before);
}

void RecordsTest::corruptFileIsRefused()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QLatin1String(StoreFile::fileName)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file consists of one repeated byte and so lacks the header that an SQLite database
    // starts with. Opening must fail with a message and not replace the file by a new store.
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    QString error;
    QVERIFY(!StoreFile::open(dir.path(), &error));
    QVERIFY(!error.isEmpty());
}

void RecordsTest::liveQueryFollowsInsertsDeletesAndSortKeys()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto *older = new AiChat(QStringLiteral("older"), now.addSecs(-100));
    auto *newer = new AiChat(QStringLiteral("newer"), now.addSecs(-50));
    ctx->insert(older);
    ctx->insert(newer);
    // The order is newest update first. The comparison receives plain records, and its static
    // casts hold because the query is limited to the chat kind; a query over another kind needs a
    // comparison of its own.
    RecordQuery query(ctx, Record::Kind::Chat, {}, [](const Record *a, const Record *b) {
        return static_cast<const AiChat *>(a)->updatedAt() >
               static_cast<const AiChat *>(b)->updatedAt();
    });
    QCOMPARE(query.as<AiChat>(), (QList<AiChat *>{newer, older}));

    QSignalSpy moved(&query, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&query, &QAbstractItemModel::modelReset);
    // Changing a sort key has to move the row. The update goes from 100 seconds ago to now, past
    // the other chat's 50 seconds ago, so the two swap places. The query catches up through the
    // event loop, hence the waiting comparison, and must report one move.
    older->setUpdatedAt(now);
    QTRY_COMPARE(query.as<AiChat>(), (QList<AiChat *>{older, newer}));
    QCOMPARE(moved.size(), 1);

    auto *third = new AiChat(QStringLiteral("third"), now.addSecs(10));
    ctx->insert(third);
    QTRY_COMPARE(query.count(), 3);
    QCOMPARE(query.get(0), third);
    ctx->remove(newer);
    QTRY_COMPARE(query.as<AiChat>(), (QList<AiChat *>{third, older}));
    // A new filter applies at once, so a plain comparison is enough here. The search for OLD
    // ignores case and keeps "older" while it drops "third".
    query.setFilter([](const Record *r) {
        return static_cast<const AiChat *>(r)->title().contains(QLatin1String("OLD"),
                                                                Qt::CaseInsensitive);
    });
    QCOMPARE(query.as<AiChat>(), QList<AiChat *>{older});
    // Through the move, the insert, the removal and the new filter the model was never reset.
    // Views lose their selection and scroll position on a reset, so replacing these row changes
    // with one would be felt by users.
    QCOMPARE(reset.size(), 0);
}

// Compares messages by id because the objects differ from one opening to the next; the order of
// the list is kept.
QList<QUuid> messageIds(const QList<Message *> &messages)
{
    QList<QUuid> ids;
    for (const Message *m : messages)
        ids.append(m->id());
    return ids;
}

void RecordsTest::messagesMadeInOneMillisecondKeepTheirOrder()
{
    QTemporaryDir dir;
    QUuid chatId;
    QList<QUuid> expected;
    {
        auto store = openStore(dir.path());
        auto *chat = new AiChat(QStringLiteral("Pairs"), QDateTime::currentDateTimeUtc());
        store->store()->insert(chat);
        chatId = chat->id();
        // Prompts and answers all made within one millisecond, as the controller makes a
        // prompt and its answer.
        const QDateTime instant = QDateTime::currentDateTimeUtc();
        // Makes 40 messages that share one creation time. Neither the time nor the random ids can
        // tell their order, so what has to survive is the order in which they were made: prompt 0,
        // answer 0, prompt 1 and so on.
        for (int i = 0; i < 20; ++i) {
            for (auto role : {Message::Role::User, Message::Role::Assistant}) {
                auto *m = new Message(role, QStringLiteral("turn %1").arg(i));
                m->setCreatedAt(instant);
                m->setChat(chat);
                store->store()->insert(m);
                expected.append(m->id());
            }
        }
        QCOMPARE(messageIds(chat->sortedMessages()), expected);
    }
    // A wrong order could come out right by chance on one opening, so the check is repeated many
    // times, with a fresh load from disk on each pass.
    for (int reopen = 0; reopen < 50; ++reopen) {
        auto store = openStore(dir.path());
        auto *chat = static_cast<AiChat *>(store->store()->find(chatId));
        QVERIFY(chat);
        QCOMPARE(messageIds(chat->sortedMessages()), expected);
    }
}

void RecordsTest::tiesInOlderStoresLoadInOneStableOrder()
{
    // Rows as earlier versions wrote them: a prompt and its answer with one creation time, the
    // answer's row written first.
    QTemporaryDir dir;
    QString path;
    {
        // Opened and closed just to have the store create its tables; the rows are then written
        // past it with plain SQL.
        auto store = openStore(dir.path());
        path = store->path();
    }
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList expected;
    {
        auto db = SqliteDatabase::open(path, nullptr);
        auto chat = db->prepare("INSERT INTO chat VALUES(?, 'Old', 1000, 1000, NULL)");
        QVERIFY(chat->bind(1, chatId).exec());
        // Names its columns because the message table has since gained others. Those left out take
        // what the table gives them, as they would for a row written before they existed.
        auto row = db->prepare("INSERT INTO message(id, chatId, role, content, createdAt, "
                               "promptTokens, completionTokens, tools, usedWebSearch) "
                               "VALUES(?,?,?,?,?,0,0,'[]',0)");
        for (int i = 0; i < 5; ++i) {
            const QString prompt = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString answer = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Gives 2000, 2010, 2020 and so on up to 2040. A tie therefore exists only between a
            // prompt and its own answer, and the turns among themselves keep a clear order.
            const qint64 at = 2000 + i * 10;
            // The answer goes in first, so reading by row order would put it before its prompt,
            // and the random ids give no hint either. To get prompt before answer, the loading has
            // to settle the tie by role.
            QVERIFY(row->bind(1, answer)
                        .bind(2, chatId)
                        .bind(3, QStringLiteral("assistant"))
                        .bind(4, QStringLiteral("answer %1").arg(i))
                        .bind(5, at)
                        .exec());
            QVERIFY(row->bind(1, prompt)
                        .bind(2, chatId)
                        .bind(3, QStringLiteral("user"))
                        .bind(4, QStringLiteral("prompt %1").arg(i))
                        .bind(5, at)
                        .exec());
            expected << QStringLiteral("prompt %1").arg(i) << QStringLiteral("answer %1").arg(i);
        }
    }
    for (int reopen = 0; reopen < 50; ++reopen) {
        auto store = openStore(dir.path());
        auto *chat = static_cast<AiChat *>(store->store()->find(QUuid::fromString(chatId)));
        QVERIFY(chat);
        QStringList contents;
        for (const Message *m : chat->sortedMessages())
            contents.append(m->content());
        QCOMPARE(contents, expected);
    }
}

void RecordsTest::unwritableRecordHoldsBackNothingElse()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    QSignalSpy failed(ctx, &RecordStore::saveFailed);
    // The connection refuses texts this long, as it would a record it cannot encode.
    sqlite3_limit(store->database()->handle(), SQLITE_LIMIT_LENGTH, 100000);

    auto *trip = new AiChat(QStringLiteral("Trip"), QDateTime::currentDateTimeUtc());
    ctx->insert(trip);
    // At 200000 characters this message is over the limit of 100000 set above, while the other
    // texts stay far below it. SQLite itself refuses the write, so the failure arises during the
    // save and not in a check beforehand.
    auto *huge = new Message(Message::Role::User, QString(200000, u'x'), trip);
    ctx->insert(huge);
    auto *small = new Message(Message::Role::User, QStringLiteral("small"), trip);
    ctx->insert(small);
    auto *other = new AiChat(QStringLiteral("Other"), QDateTime::currentDateTimeUtc());
    ctx->insert(other);
    // An image over the size limit is never written, whatever the connection takes.
    auto *big = new AImage(QByteArray(AImage::maxDataBytes + 1, 'i'));
    auto *withImage = new Message(Message::Role::User, QStringLiteral("look"), other);
    big->setMessage(withImage);
    ctx->insert(withImage);

    QString error;
    QVERIFY(!ctx->save(&error));
    // Two records failed, yet the signal comes once per save. The message spells out one failure,
    // with the kind of record and the chat it belongs to, and counts the rest as "1 more".
    QCOMPARE(failed.size(), 1);
    QVERIFY2(error.contains(u"a message in the chat “Trip”: string or blob too big"),
             qPrintable(error));
    QVERIFY2(error.contains(u"1 more"), qPrintable(error));
    QCOMPARE(ctx->saveProblem(), error);
    // Records that could not be written stay pending. If the store dropped them from its list
    // after the failure, the retry checked at the end would have nothing to write.
    QVERIFY(ctx->hasChanges());
    {
        // Everything else reached the disk.
        auto reader = SqliteDatabase::open(store->path(), nullptr);
        // Gathers four counts in one row: chats, messages with the two expected texts, messages in
        // total, and images. The second and third both being 2 means that the huge message is
        // absent; "look" is there even though its image was refused.
        auto q = reader->prepare("SELECT (SELECT count(*) FROM chat), (SELECT count(*) FROM "
                                 "message WHERE content IN ('small', 'look')), (SELECT count(*) "
                                 "FROM message), (SELECT count(*) FROM image)");
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), 2);
        QCOMPARE(q->int64(1), 2);
        QCOMPARE(q->int64(2), 2);
        QCOMPARE(q->int64(3), 0);
    }

    // Once the record can be written it is, with no further change to prompt it.
    sqlite3_limit(store->database()->handle(), SQLITE_LIMIT_LENGTH, 1000000000);
    // The two failures need two remedies: the raised limit lets the long message through, and the
    // image gets data below its own maximum. The case then calls no save and waits for the store
    // to write by itself, which clears the problem text as well.
    big->setData(QByteArray("small now"));
    QTRY_VERIFY_WITH_TIMEOUT(ctx->saveProblem().isEmpty(), 5000);
    QVERIFY(!ctx->hasChanges());
}

void RecordsTest::readOnlyStoreKeepsChangesAndRetries()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    // Writes fail as on a read-only file (a file's mode alone stops no one running as root).
    QVERIFY(store->database()->exec("PRAGMA query_only=1"));
    auto *chat = new AiChat(QStringLiteral("Kept"), QDateTime::currentDateTimeUtc());
    ctx->insert(chat);
    ctx->insert(new Message(Message::Role::User, QStringLiteral("hello"), chat));
    QString error;
    // With the whole connection refusing writes, the save must report failure with SQLite's own
    // reason and keep the new chat and message pending in memory.
    QVERIFY(!ctx->save(&error));
    QVERIFY2(error.contains(QLatin1String("readonly")), qPrintable(error));
    QVERIFY(ctx->hasChanges());

    QVERIFY(store->database()->exec("PRAGMA query_only=0"));
    // Nothing is changed and no save is called after writing is allowed again, so the changes can
    // only go out through a retry that the store started itself. The wait is up to five seconds,
    // to leave time for the pause before that retry.
    QTRY_VERIFY_WITH_TIMEOUT(!ctx->hasChanges(), 5000);
    QVERIFY(ctx->saveProblem().isEmpty());
    // Taken before the store is closed, since the chat should not be touched after that. Closing
    // before the next open makes sure that the data is read from disk.
    const QUuid id = chat->id();
    store.reset();
    auto again = openStore(dir.path());
    auto *kept = static_cast<AiChat *>(again->store()->find(id));
    QVERIFY(kept);
    QCOMPARE(kept->messages().size(), 1);
}

void RecordsTest::filesThatAreNoStoreAreRefusedUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("text file") << "text"
                               << "not an SQLite database";
    // This kind has no branch of its own in the test; it is what the final else builds. The reason
    // column holds a fragment that the error text must contain, so the three cases also have to be
    // told apart in words.
    QTest::newRow("truncated store") << "truncated"
                                     << "truncated";
    QTest::newRow("another program's database") << "foreign"
                                                << "not a Tavix store";
}

void RecordsTest::filesThatAreNoStoreAreRefusedUntouched()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(StoreFile::fileName));
    if (kind == QLatin1String("text")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file object ends with this branch, which flushes and closes it before the hash is
        // taken.
        f.write(QByteArray(200, 'x'));
    } else if (kind == QLatin1String("foreign")) {
        auto db = SqliteDatabase::open(path, nullptr);
        // A sound SQLite database with a table of its own, so a check of the file header is not
        // enough to refuse it. The store has to notice that its own tables are missing and must
        // not add them here.
        QVERIFY(db->exec("CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('mine')"));
    } else {
        {
            auto store = openStore(dir.path());
            // Fifty titles of 500 characters make about 25000 bytes of text. That takes the file
            // well past 8192 bytes, so after it is cut in half the start is still whole and the
            // file still looks like a database.
            for (int i = 0; i < 50; ++i)
                store->store()->insert(
                    new AiChat(QString(500, u'c'), QDateTime::currentDateTimeUtc()));
        }
        {
            auto db = SqliteDatabase::open(path, nullptr);
            // Brings the rows into the main file and empties the log. Otherwise the main file
            // might still be small, and the log could supply the very pages that are about to be
            // cut off.
            QVERIFY(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        QFile f(path);
        QVERIFY(f.size() > 8192);
        QVERIFY(f.resize(f.size() / 2));
    }
    const QByteArray before = fileHash(path);
    QString error;
    QVERIFY(!StoreFile::open(dir.path(), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(fileHash(path), before);
}

// A store written by the first schema opens, keeps its rows (which read as whole answers) and
// is marked with the current version, so an older Tavix refuses it from then on.
void RecordsTest::olderStoreGainsTheNewColumns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(StoreFile::fileName));
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString agentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        auto db = SqliteDatabase::open(path, nullptr);
        QVERIFY(db);
        // The old tables are written out in full so that this case stays fixed while the current
        // schema moves on. They have no column for a message's ending or for an agent's maxTokens,
        // and meta holds no row naming the version that wrote it.
        QVERIFY(db->exec(R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE agent(id TEXT PRIMARY KEY, name TEXT NOT NULL, modelId TEXT NOT NULL,
  temperature REAL NOT NULL, systemPromt TEXT NOT NULL, isDefault INTEGER NOT NULL,
  isDefaultInt INTEGER NOT NULL, createdAt INTEGER NOT NULL);
CREATE TABLE chat(id TEXT PRIMARY KEY, title TEXT NOT NULL,
  createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL, agentId TEXT);
CREATE TABLE message(id TEXT PRIMARY KEY, chatId TEXT, role TEXT NOT NULL,
  content TEXT NOT NULL, createdAt INTEGER NOT NULL, promptTokens INTEGER NOT NULL,
  completionTokens INTEGER NOT NULL, tools TEXT NOT NULL, usedWebSearch INTEGER NOT NULL);
CREATE TABLE image(id TEXT PRIMARY KEY, messageId TEXT, createdAt INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE annotation(id TEXT PRIMARY KEY, messageId TEXT,
  createdAt INTEGER NOT NULL, type TEXT, url TEXT, title TEXT);
INSERT INTO meta VALUES('schemaVersion', '1.0.0');
)sql"));
        auto agent = db->prepare(
            "INSERT INTO agent VALUES(?, 'Old assistant', 'gpt4o', 0.3, 'Be brief.', 0, 0, 900)");
        QVERIFY(agent->bind(1, agentId).exec());
        auto chat = db->prepare("INSERT INTO chat VALUES(?, 'Old', 1000, 1000, ?)");
        QVERIFY(chat->bind(1, chatId).bind(2, agentId).exec());
        auto row = db->prepare(
            "INSERT INTO message VALUES(?, ?, 'assistant', 'old answer', 2000, 5, 6, '[]', 1)");
        QVERIFY(row->bind(1, messageId).bind(2, chatId).exec());
    }
    QUuid id = QUuid::fromString(messageId);
    {
        auto store = openStore(dir.path());
        QVERIFY(store);
        auto *chat = qobject_cast<AiChat *>(store->store()->find(QUuid::fromString(chatId)));
        QVERIFY(chat);
        QCOMPARE(chat->messages().size(), 1);
        Message *old = chat->messages().first();
        QCOMPARE(old->content(), QStringLiteral("old answer"));
        QCOMPARE(old->completionTokens(), 6);
        // The old row says nothing about an ending, and the new column must make it read as
        // complete. The change to Stopped right after shows that the added column can also be
        // written, which the last opening confirms.
        QCOMPARE(old->ending(), Message::Ending::Complete);
        old->setEnding(Message::Ending::Stopped);
        // An assistant of then takes its model's answer limit, until it is given one.
        QVERIFY(chat->agent());
        QCOMPARE(chat->agent()->name(), QStringLiteral("Old assistant"));
        QCOMPARE(chat->agent()->temperature(), 0.3);
        QCOMPARE(chat->agent()->maxTokens(), 0);
        chat->agent()->setMaxTokens(4096);
        QVERIFY(store->store()->save());
    }
    {
        auto db = SqliteDatabase::open(path, nullptr);
        // Reads the version straight from the file, because a store that opens well could still
        // have left the old number in place.
        auto q = db->prepare("SELECT value FROM meta WHERE key='schemaVersion'");
        QVERIFY(q->step());
        QCOMPARE(q->text(0), QString::fromLatin1(StoreFile::schemaVersion));
    }
    auto store = openStore(dir.path());
    auto *chat = qobject_cast<AiChat *>(store->store()->find(QUuid::fromString(chatId)));
    QCOMPARE(chat->messages().first()->id(), id);
    QCOMPARE(chat->messages().first()->ending(), Message::Ending::Stopped);
    // The ending was set without a note, so the text "Stopped" comes from the ending itself; a
    // complete message, by contrast, has an empty note.
    QCOMPARE(chat->messages().first()->endingNote(), QStringLiteral("Stopped"));
    QCOMPARE(chat->agent()->maxTokens(), 4096);
}

// An answer that streams is kept out of saves until it ends, then written like any record.
void RecordsTest::deferredRecordIsWrittenWhenResumed()
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    RecordStore *ctx = store->store();
    ctx->setAutosaveDelay(5);
    auto *chat = new AiChat(QStringLiteral("c"), QDateTime::currentDateTimeUtc());
    auto *answer = new Message(Message::Role::Assistant, QString(), chat);
    // Inserting the answer brings its chat into the store too, although the chat is never inserted
    // directly. The reader below finds the chat by id, which depends on this.
    ctx->insert(answer);
    QVERIFY(ctx->save());
    ctx->deferWrites(answer);
    answer->appendContent(QStringLiteral("arriving"));
    chat->setTitle(QStringLiteral("renamed"));
    // A deferred record does not make the save fail. The call succeeds, yet hasChanges stays true
    // afterwards because the answer's new text is still waiting.
    QVERIFY(ctx->save()); // writes the chat, leaves the answer
    // Opens a second store on each call, so it returns what is on disk at that moment and not what
    // the first store holds in memory. The first pair must show the new title beside an empty
    // answer.
    auto contentOnDisk = [&] {
        auto reader = openStore(dir.path());
        auto *c = qobject_cast<AiChat *>(reader->store()->find(chat->id()));
        return std::pair(c->title(), c->messages().first()->content());
    };
    QCOMPARE(contentOnDisk(), std::pair(QStringLiteral("renamed"), QString()));
    QVERIFY(ctx->hasChanges());
    // Lifting the hold is enough: the text appended earlier is written by the automatic save, with
    // no further change to the answer and no explicit save.
    ctx->resumeWrites(answer);
    QTRY_VERIFY(!ctx->hasChanges());
    QCOMPARE(contentOnDisk(), std::pair(QStringLiteral("renamed"), QStringLiteral("arriving")));
}

// The journal keeps every append, reads back whole characters only, and forgets an entry once
// it ends; a file that is not an entry is left out.
void RecordsTest::journalKeepsWhatWasAppended()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("inflight"));
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid(),
                chat = QUuid::createUuid();
    {
        AnswerJournal journal(folder);
        QVERIFY(journal.begin({first,
                               chat,
                               QStringLiteral("openai/gpt-4o"),
                               true,
                               42,
                               0,
                               0,
                               {},
                               QStringLiteral("ada")}));
        QVERIFY(
            journal.begin({second, QUuid(), QStringLiteral("openai/o1"), false, 7, 0, 0, {}, {}}));
        // The text is split over two appends and contains characters of several bytes and a line
        // break. The entry must join the parts as they were, so a line break in an answer cannot
        // be taken for the end of its text.
        QVERIFY(journal.append(first, QStringLiteral("Hé")));
        QVERIFY(journal.append(first, QStringLiteral("llo 😀\nnext line")));
        // Appending needs a begin for the same id first. An unknown id is refused and does not
        // start a new entry.
        QVERIFY(!journal.append(QUuid::createUuid(), QStringLiteral("never begun")));
        QVERIFY(journal.contains(second));
        journal.end(second);
        QVERIFY(!journal.contains(second));
    } // closed as a killed process would leave it
    // A kill in the middle of a write leaves part of a character.
    QFile cut(QDir(folder).filePath(first.toString(QUuid::WithoutBraces).toUpper() + ".answer"));
    // An answer has a file named after its message id, in capitals and without braces. Added to
    // its end are the first two bytes of a four-byte UTF-8 character, as a write cut short would
    // leave them; reading must drop them and not show a replacement character.
    QVERIFY(cut.open(QIODevice::Append));
    cut.write("\xF0\x9F");
    cut.close();
    QFile stray(QDir(folder).filePath(QStringLiteral("stray.answer")));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.write("not a header");
    stray.close();

    AnswerJournal journal(folder);
    const QList<AnswerJournal::Entry> entries = journal.entries();
    // Three candidates leave one entry: the second answer was ended before the journal closed, and
    // the stray file has the right extension but no header that can be read.
    QCOMPARE(entries.size(), 1);
    const AnswerJournal::Entry &e = entries.first();
    QCOMPARE(e.messageId, first);
    QCOMPARE(e.chatId, chat);
    QCOMPARE(e.modelApiName, QStringLiteral("openai/gpt-4o"));
    QVERIFY(e.webSearch);
    QCOMPARE(e.promptEstimate, 42);
    QCOMPARE(e.payer, QStringLiteral("ada"));
    QCOMPARE(e.text, QStringLiteral("Héllo 😀\nnext line"));
    journal.end(first);
    QVERIFY(journal.entries().isEmpty());
    // The file that is not an entry is passed over but not deleted, even after the last real entry
    // has ended.
    QVERIFY(stray.exists());
}

void RecordsTest::titlesAndNamesKeepToOneLine_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    const auto row = [](const char *name, const QString &raw, const QString &shown) {
        QTest::newRow(name) << raw << shown;
    };
    // Read with the override, the first one shows as "Invoice exe.pdf& notes".
    row("right-to-left override", QStringLiteral("Invoice \u202Efdp.exe\u202C& notes"),
        QStringLiteral("Invoice fdp.exe& notes"));
    // Marks that set direction vanish without leaving anything in their place. The single spaces
    // in the result are those that already stood before "two" and "three".
    row("embeddings", QStringLiteral("\u202Aone\u202B two\u202C\u202D three"),
        QStringLiteral("one two three"));
    row("isolates", QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral("abc"));
    // Only the control character itself is dropped: of the terminal sequence after "esc" the
    // visible part "[31m" stays. The zero character must go as well without cutting off the full
    // stop behind it.
    row("control characters",
        QStringLiteral("bell\u0007 esc\u001B[31m del\u007F csi\u009B nul\u0000."),
        QStringLiteral("bell esc[31m del csi nul."));
    // Breaks turn into a space, and a run of them into one: the pair \r\n gives a single space,
    // and so do the three breaks before "three" and the two after it. U+0085 lies among the
    // control characters but counts as a break, so "three" and "end" do not run together.
    row("line breaks and tabs",
        QStringLiteral("Line one\r\nLine two\tand\n\n\u2028three\u2029\u0085end"),
        QStringLiteral("Line one Line two and three end"));
    // Not everything invisible may go. The right-to-left mark places punctuation in Hebrew text,
    // and the zero-width joiner binds two emoji into one picture, so removing them would change
    // what the reader sees.
    row("marks and joiners kept",
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD!\u200F \U0001F469\u200D\U0001F4BB"),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD!\u200F \U0001F469\u200D\U0001F4BB"));
    row("plain", QStringLiteral("Trip \u2708 plans"), QStringLiteral("Trip \u2708 plans"));
}

// Titles and names, shown on one line, lose what would reorder or break that line, whichever
// way they come: the setters (a model's title, a rename), a mirrored document, or a store
// written before, which is read clean.
void RecordsTest::titlesAndNamesKeepToOneLine()
{
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

    QCOMPARE(AiChat(raw, t0).title(), shown);
    AiChat renamed(QStringLiteral("Chat"), t0);
    renamed.setTitle(raw);
    QCOMPARE(renamed.title(), shown);
    Agent named;
    named.setName(raw);
    QCOMPARE(named.name(), shown);
    Annotation cited;
    cited.setTitle(raw);
    QCOMPARE(cited.titleText(), shown);

    AiChat mirrored(QStringLiteral("Chat"), t0);
    // The codecs fill a record from a document and not through the calls tested above, so the rule
    // is checked on this path separately, for a chat, an agent and a citation.
    AiChatCodec::apply(&mirrored, {{"title", raw}, {"createdAt", 1}, {"updatedAt", 1}}, nullptr);
    QCOMPARE(mirrored.title(), shown);
    Agent mirroredAgent;
    AgentCodec::apply(&mirroredAgent, {{"name", raw}, {"modelId", "o1"}});
    QCOMPARE(mirroredAgent.name(), shown);
    Annotation mirroredCite;
    AnnotationCodec::apply(&mirroredCite, {{"title", raw}}, nullptr);
    QCOMPARE(mirroredCite.titleText(), shown);

    // What the setters stored, and what a store written before holds, is read as shown.
    QTemporaryDir dir;
    QUuid storedId, oldId, agentId, citeId;
    {
        auto store = openStore(dir.path());
        auto *agent = new Agent(raw, LanguageModelCatalog::builtIn().model("o1"), QString());
        store->store()->insert(agent);
        auto *stored = new AiChat(QStringLiteral("Chat"), t0);
        stored->setTitle(raw);
        store->store()->insert(stored);
        // Has a title that no other chat here uses, which lets the SQL below overwrite this chat
        // and leave the other one as its setter stored it.
        auto *old = new AiChat(QStringLiteral("Old"), t0);
        store->store()->insert(old);
        auto *cite = new Annotation;
        cite->setTitle(raw);
        cite->setMessage(new Message(Message::Role::Assistant, QStringLiteral("a"), old));
        QVERIFY(store->store()->save());
        storedId = stored->id(), oldId = old->id(), agentId = agent->id(), citeId = cite->id();
    }
    {
        auto db = SqliteDatabase::open(dir.filePath(QLatin1String(StoreFile::fileName)), nullptr);
        QVERIFY(db);
        // Searching the file for the shown form proves that the setter tidied the title before it
        // was stored. Reading it back through the store could not tell, since loading applies the
        // same rule.
        auto q = db->prepare("SELECT title FROM chat WHERE title = ?");
        QVERIFY(q->bind(1, shown).step());
        const auto write = [&](const char *sql) {
            auto update = db->prepare(sql);
            QVERIFY(update->bind(1, raw).exec());
        };
        // Puts the raw text into the rows without passing through a setter, as a store written
        // before the rule would hold it. The reopened store must then show the tidied form for the
        // chat, the agent and the citation.
        write("UPDATE chat SET title = ? WHERE title = 'Old'");
        write("UPDATE agent SET name = ?");
        write("UPDATE annotation SET title = ?");
    }
    auto store = openStore(dir.path());
    QCOMPARE(qobject_cast<AiChat *>(store->store()->find(storedId))->title(), shown);
    QCOMPARE(qobject_cast<AiChat *>(store->store()->find(oldId))->title(), shown);
    QCOMPARE(qobject_cast<Agent *>(store->store()->find(agentId))->name(), shown);
    auto *oldChat = qobject_cast<AiChat *>(store->store()->find(oldId));
    QCOMPARE(oldChat->messages().size(), 1);
    QCOMPARE(oldChat->messages().first()->annotations().size(), 1);
    QCOMPARE(oldChat->messages().first()->annotations().first()->id(), citeId);
    QCOMPARE(oldChat->messages().first()->annotations().first()->titleText(), shown);
}

// The guiless main creates a core application without a display. That still provides the event
// loop on which automatic saves, retries and the QTRY checks depend. The moc file has to be
// included after it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"

/*
 * Runs the record mirror against the Firebase emulators and checks that data folders of one
 * account converge while other accounts stay apart. A Machine joins a local store with its chat
 * controllers, a signed-in backend and a mirror; tests change records on one Machine and watch
 * them arrive on another, or look at the server itself through m_admin. Nearly everything is
 * asynchronous, so tests poll a condition with a timeout or call settle(), which waits for whole
 * mirror rounds. The server is emptied before each test, so machines are made inside the tests.
 */
#include "EmulatorAdmin.h"
#include "account/FirebaseBackend.h"
#include "account/FirestoreMirror.h"
#include "app/CloudMirror.h"
#include "core/SqliteDatabase.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/DefaultAgent.h"
#include "records/MirrorImageParts.h"
#include "records/RecordMirror.h"
#include "support/BackendFixture.h"
#include "support/ChatStack.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

// One machine: its own data folder with the real chat controller over it, signed in to the
// emulators as `sub`, its records mirrored as the app mirrors them.
struct Machine {
    explicit Machine(const QString &sub)
    {
        // As the app starts: the default assistant is made before anything is mirrored.
        ensureDefaultAgent(chat.context());
        backend = std::make_unique<FirebaseBackend>(EmulatorAdmin::options(), false);
        // Machines made with the same sub get the same uid, which makes them two machines of one
        // account.
        uid = EmulatorAdmin::signIn(*backend, sub);
        startMirror();
    }
    // A new mirror over the same store, as at the next start of the app.
    void startMirror()
    {
        // The old mirror goes first. Assigning straight away would build the new one while the old
        // still worked on the same store.
        mirror.reset();
        mirror = std::make_unique<CloudMirror>(backend.get(), chat.store.get());
        mirror->setPollInterval(100);
    }
    // The mirror is given raw pointers to the backend and the store, so it has to go before both.
    // The store goes last: it sits in chat, which is declared first, and members are destroyed in
    // reverse order.
    ~Machine()
    {
        mirror.reset();
        backend.reset();
    }
    RecordStore *context() const { return chat.context(); }
    // Null when the CloudMirror runs no mirror, as for a folder that belongs to another account;
    // settle() checks for that.
    RecordMirror *records() const { return mirror->mirror(); }
    AiChat *chatTitled(const QString &title) const
    {
        for (AiChat *c : context()->fetch<AiChat>())
            if (c->title() == title)
                return c;
        return nullptr;
    }
    // Null when there is no such record, and also when the id belongs to a record that is not a
    // chat.
    AiChat *chatWithId(const QUuid &id) const
    {
        return qobject_cast<AiChat *>(context()->find(id));
    }
    // Waits until a whole round found nothing more to send or fetch.
    bool settle() const
    {
        if (!records())
            return false;
        // What arrived is written back in the round that fetched it; the next one settles it.
        QSignalSpy rounds(records(), &RecordMirror::upToDate);
        for (int i = 0; i < 10; ++i) {
            if (!rounds.wait(20000))
                return false;
            // The first signal does not count, since it may end a round that was under way before
            // the call. With pending counts of 2, 1 and 0 the third round returns true; with 0
            // from the start the second does. After ten rounds it gives up.
            if (records()->pendingCount() == 0 && i > 0)
                return true;
        }
        return false;
    }

    ChatStack chat;
    std::unique_ptr<FirebaseBackend> backend;
    std::unique_ptr<CloudMirror> mirror;
    QString uid;
};

// The server names a record's document by this text, so it completes a path such as
// users/uid/chats/id.
QString docId(const Record *r)
{
    return r->idText();
}

QByteArray randomBytes(int size)
{
    // The loop below writes every byte, so the uninitialized content is not seen.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Only the chat is inserted; its messages are stored along with it, and the tests read them back
// on other machines.
AiChat *newChat(RecordStore *context, const QString &title, const QStringList &texts)
{
    auto *chat = new AiChat(title, QDateTime::currentDateTimeUtc());
    for (const QString &text : texts)
        chat->appendMessage(new Message(Message::Role::User, text));
    context->insert(chat);
    context->save();
    return chat;
}

// Null when the chat has no message of that role. Callers use the result unchecked, so they first
// wait until the chat's messages are there.
Message *firstOf(const AiChat *chat, Message::Role role)
{
    for (Message *m : chat->sortedMessages())
        if (m->role() == role)
            return m;
    return nullptr;
}

// The chat's texts, sorted: two messages of one millisecond have no order of their own.
QStringList contents(const AiChat *chat)
{
    QStringList out;
    for (const Message *m : chat->sortedMessages())
        out.append(m->content());
    out.sort();
    return out;
}

// The chat's messages in conversation order.
QStringList conversation(const AiChat *chat)
{
    QStringList out;
    for (const Message *m : chat->sortedMessages())
        out.append(m->content());
    return out;
}

} // namespace

class TestRecordSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A QSKIP in initTestCase() skips all test functions of the class, so a computer without
        // the emulators reports skips and not failures.
        if (const QString reason = EmulatorAdmin::skipReason(); !reason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("emulators unavailable: ") + reason));
        QVERIFY2(EmulatorAdmin::loadEnvironment(), "the emulator fixture wrote no hosts");
    }

    void init()
    {
        // This empties the server only. Local data in m_folder stays from one test to the next.
        m_admin.clearFirestore();
        m_admin.clearAccounts();
    }

    void recordsAreTheirOwnersAlone()
    {
        Machine ada(QStringLiteral("ada"));
        QVERIFY(!ada.uid.isEmpty());
        AiChat *chat = newChat(ada.context(), QStringLiteral("Private"), {QStringLiteral("hi")});
        QVERIFY(ada.settle());
        const QString path = QStringLiteral("users/%1/chats/%2").arg(ada.uid, docId(chat));
        // The title is read both through ada's own backend and through m_admin. The second way is
        // used again at the end, to show that the refused writes changed nothing.
        QCOMPARE(fixture::get(*ada.backend, path).fields.value("title").toString(),
                 QStringLiteral("Private"));
        QCOMPARE(m_admin.document(path)->value("title").toString(), QStringLiteral("Private"));

        // Another signed-in user can neither read, list nor write it; nor can nobody.
        FirebaseBackend bob(EmulatorAdmin::options(), false);
        QVERIFY(!EmulatorAdmin::signIn(bob, QStringLiteral("bob")).isEmpty());
        FirebaseBackend nobody(EmulatorAdmin::options(), false);
        for (FirebaseBackend *other : {&bob, &nobody}) {
            std::optional<CloudError> readError;
            // An empty error means either success or no answer yet, so a flag of its own marks
            // that the callback ran.
            bool done = false;
            other->getDocument(path, this,
                               [&](const std::optional<CloudError> &e, const DocumentSnapshot &) {
                                   readError = e;
                                   done = true;
                               });
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            QVERIFY(readError);
            QCOMPARE(readError->code, QStringLiteral("PERMISSION_DENIED"));
            const auto writeError =
                fixture::set(*other, path, {{QStringLiteral("title"), QStringLiteral("Mine")}});
            QVERIFY(writeError);
            QCOMPARE(writeError->code, QStringLiteral("PERMISSION_DENIED"));
            std::optional<CloudError> listError;
            done = false;
            other->listDocuments(
                QStringLiteral("users/%1/chats").arg(ada.uid), this,
                [&](const std::optional<CloudError> &e, const QList<DocumentSnapshot> &) {
                    listError = e;
                    done = true;
                });
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            QVERIFY(listError);
        }
        QCOMPARE(m_admin.document(path)->value("title").toString(), QStringLiteral("Private"));
    }

    // Follows one chat through its life on two machines: created, renamed, continued and deleted.
    // The steps build on each other, and original and copy are used up to the deletion; after that
    // the chat is looked up by its id only.
    void twoFoldersConverge()
    {
        Machine one(QStringLiteral("ada"));
        Machine two(QStringLiteral("ada"));
        QCOMPARE(one.uid, two.uid);

        // Created on one, with an answer from the real controller, a citation and a picture
        // larger than one document may hold.
        one.chat.answer = ChatStack::streamed({QStringLiteral("Paris "), QStringLiteral("is.")});
        one.chat.composer->send(QStringLiteral("Where?"), nullptr, false);
        QTRY_VERIFY_WITH_TIMEOUT(one.chat.answers->isLoadingFor().isEmpty(), 10000);
        AiChat *original = one.chat.chatList->selectedChat();
        QVERIFY(original);
        QTRY_VERIFY(contents(original).contains(QStringLiteral("Paris is.")));
        Message *answer = firstOf(original, Message::Role::Assistant);
        auto *citation = new Annotation;
        citation->setUrl(QStringLiteral("https://example.org/paris"));
        citation->setTitle(QStringLiteral("Paris"));
        answer->appendAnnotation(citation);
        // Two full parts and 1000 bytes more, so the picture travels as three parts. As the bytes
        // are random, the comparison on two would fail if parts were lost or joined in the wrong
        // order.
        const QByteArray picture = randomBytes(MirrorImageParts::partBytes * 2 + 1000);
        firstOf(original, Message::Role::User)->appendImage(new AImage(picture));
        one.context()->insert(citation);
        one.context()->save();
        const QUuid chatId = original->id();

        // The two stores share nothing but the server, so the copy is a different object, found by
        // the id that both sides keep.
        QTRY_VERIFY_WITH_TIMEOUT(two.chatWithId(chatId), 20000);
        AiChat *copy = two.chatWithId(chatId);
        QTRY_COMPARE_WITH_TIMEOUT(
            contents(copy), (QStringList{QStringLiteral("Paris is."), QStringLiteral("Where?")}),
            20000);
        // Messages, images and citations travel as separate documents, so the arrival of one says
        // nothing about the others and each is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(firstOf(copy, Message::Role::User)->imageCount(), 1, 20000);
        QCOMPARE(firstOf(copy, Message::Role::User)->images().at(0)->data(), picture);
        QTRY_COMPARE_WITH_TIMEOUT(firstOf(copy, Message::Role::Assistant)->annotations().size(), 1,
                                  20000);
        QCOMPARE(firstOf(copy, Message::Role::Assistant)->annotations().at(0)->urlText(),
                 QStringLiteral("https://example.org/paris"));
        // The generated title goes up after the chat itself, and may come after the rest.
        QTRY_COMPARE_WITH_TIMEOUT(copy->title(), original->title(), 20000);

        // Renamed on two: one follows.
        copy->setTitle(QStringLiteral("Trip"));
        QTRY_COMPARE_WITH_TIMEOUT(original->title(), QStringLiteral("Trip"), 20000);

        // Each made its default assistant before they met: they settle to one.
        QVERIFY(one.settle() && two.settle());
        for (const Machine *m : {&one, &two}) {
            const QList<Agent *> agents = m->context()->fetch<Agent>();
            QCOMPARE(agents.size(), 1);
            QVERIFY(agents.first()->isDefault());
            // Comparing with the fixed id shows that both folders kept the same assistant, and not
            // one of their own each.
            QCOMPARE(agents.first()->id(), defaultAgentId());
        }
        // The assistant's answer limit, set on one, reaches two.
        one.context()->fetch<Agent>().first()->setMaxTokens(2048);
        one.context()->save();
        QTRY_COMPARE_WITH_TIMEOUT(two.context()->fetch<Agent>().first()->maxTokens(), 2048, 20000);

        // Answered again on one: two shows it.
        one.chat.answer = ChatStack::streamed({QStringLiteral("Yes.")});
        one.chat.composer->send(QStringLiteral("Sure?"), nullptr, false);
        QTRY_VERIFY_WITH_TIMEOUT(one.chat.answers->isLoadingFor().isEmpty(), 10000);
        // The chat grows from two messages to four: "Where?", "Paris is.", "Sure?" and "Yes.".
        QTRY_COMPARE_WITH_TIMEOUT(contents(copy).size(), 4, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(copy).contains(QStringLiteral("Yes.")), 20000);

        // Deleted on two: gone on one, and it does not come back, there or anywhere.
        two.context()->remove(copy);
        two.context()->save();
        QTRY_VERIFY_WITH_TIMEOUT(!one.chatWithId(chatId), 20000);
        // one takes a turn before and after two. If one sent the chat up again in its first turn,
        // two would fetch it, and whatever two sends reaches one before the checks below.
        QVERIFY(one.settle() && two.settle() && one.settle());
        QVERIFY(!one.chatWithId(chatId));
        QVERIFY(!two.chatWithId(chatId));
        // A third machine starts with an empty folder, so it would show whatever the server still
        // hands out.
        Machine three(QStringLiteral("ada"));
        QVERIFY(three.settle());
        QVERIFY(!three.chatWithId(chatId));
        // Messages are searched for by themselves, because one left behind without its chat would
        // not show up in chatWithId().
        QCOMPARE(three.context()
                     ->fetch<Message>(
                         [](const Message *m) { return m->content() == QLatin1String("Where?"); })
                     .size(),
                 0);
    }

    // The collections are read one after another, so a commit that lands between two reads
    // shows a record before what it refers to. Played here in the worst order, one commit at a
    // time: nothing is lost, and what waits survives a restart.
    void recordsThatArriveBeforeWhatTheyReferToWaitForIt()
    {
        Machine two(QStringLiteral("ada"));
        // Writes to the server over two's connection but past its store, so to two the documents
        // look like the work of another machine.
        FirestoreMirror up(two.backend->documents(), two.uid);
        auto push = [&](const QList<MirrorDocument> &docs) {
            // Starts out as an error, so a push counts as done only when the callback has replaced
            // it with an empty one. A push without an answer within 20 seconds returns false.
            std::optional<QString> error = QStringLiteral("no answer");
            bool done = false;
            up.push(docs, [&](const std::optional<QString> &e) {
                error = e;
                done = true;
            });
            return QTest::qWaitFor([&] { return done; }, 20000) && !error;
        };
        // The ids are text in upper case without braces, a form that QUuid::fromString() reads
        // back when the chat is looked up.
        auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
        const QString chatId = id(), messageId = id(), answerId = id(), imageId = id(),
                      citationId = id();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Ten bytes more than one part holds, which makes the two parts that the image document
        // announces. The sum is taken over the whole picture, not over a part.
        const QByteArray picture = randomBytes(MirrorImageParts::partBytes + 10);
        const QString sum = QString::fromLatin1(
            QCryptographicHash::hash(picture, QCryptographicHash::Sha1).toHex());
        // References point upward by id: the image and the citation name the prompt, and both
        // messages name the chat. Pushing from the bottom up therefore leaves each document
        // without its target.
        const MirrorDocument chat{QStringLiteral("chats"),
                                  chatId,
                                  {{"title", QStringLiteral("Late")},
                                   {"createdAt", now},
                                   {"updatedAt", now},
                                   {"agentId", QVariant()}}};
        const MirrorDocument message{QStringLiteral("messages"),
                                     messageId,
                                     {{"chatId", chatId},
                                      {"role", QStringLiteral("user")},
                                      {"content", QStringLiteral("early")},
                                      {"createdAt", now},
                                      {"promptTokens", qint64(0)},
                                      {"completionTokens", qint64(0)},
                                      {"tools", QStringLiteral("[]")},
                                      {"usedWebSearch", false},
                                      {"ending", qint64(0)},
                                      {"endingDetail", QString()}}};
        // The answer was committed before its prompt, as a machine coming back online sends.
        MirrorDocument answer = message;
        answer.id = answerId;
        answer.fields["role"] = QStringLiteral("assistant");
        answer.fields["content"] = QStringLiteral("answer");
        // One millisecond after the prompt, so conversation() has a definite order to check
        // although the answer is pushed first.
        answer.fields["createdAt"] = now + 1;
        const MirrorDocument image{QStringLiteral("images"),
                                   imageId,
                                   {{"messageId", messageId},
                                    {"createdAt", now},
                                    {"size", qint64(picture.size())},
                                    {"parts", qint64(2)},
                                    {"sum", sum}}};
        const MirrorDocument citation{QStringLiteral("citations"),
                                      citationId,
                                      {{"messageId", messageId},
                                       {"createdAt", now},
                                       {"type", QStringLiteral("url_citation")},
                                       {"url", QStringLiteral("https://example.org/")},
                                       {"title", QVariant()}}};
        QList<MirrorDocument> parts;
        // A part's id joins the image's id, the first 12 characters of the sum and the index.
        // mid() stops at the end of the data, so part 0 holds partBytes bytes and part 1 the last
        // 10.
        for (int i = 0; i < 2; ++i)
            parts.append(
                {QStringLiteral("imageParts"),
                 imageId + QLatin1Char('-') + sum.left(12) + QLatin1Char('-') + QString::number(i),
                 {{"image", imageId},
                  {"sum", sum},
                  {"part", qint64(i)},
                  {"data",
                   picture.mid(i * MirrorImageParts::partBytes, MirrorImageParts::partBytes)}}});

        // Counts the records set aside in two's own database. A failed query gives -1, which
        // matches none of the expected counts.
        auto waiting = [&] {
            auto q = two.chat.store->database()->prepare("SELECT count(*) FROM mirror_waiting");
            return q && q->step() ? q->int64(0) : -1;
        };
        QVERIFY(push({image, citation}));
        QVERIFY(two.settle());
        // The image and the citation both wait for the one prompt that is not there yet.
        QCOMPARE(waiting(), 2);
        QVERIFY(push({answer}));
        QVERIFY(two.settle());
        QVERIFY(push({message}));
        QVERIFY(two.settle());
        // Both messages are on the server by now, but a chat is not made up from its messages: it
        // appears once its own document comes.
        QVERIFY(!two.chatWithId(QUuid::fromString(chatId)));
        // What the old mirror held in memory goes with it, and the chat pushed next still has to
        // bring out the records that came earlier.
        two.startMirror();
        QVERIFY(push({chat}));
        QTRY_VERIFY_WITH_TIMEOUT(two.chatWithId(QUuid::fromString(chatId)), 20000);
        AiChat *copy = two.chatWithId(QUuid::fromString(chatId));
        QTRY_COMPARE_WITH_TIMEOUT(conversation(copy),
                                  (QStringList{QStringLiteral("early"), QStringLiteral("answer")}),
                                  20000);
        Message *early = firstOf(copy, Message::Role::User);
        // Arrived records keep the time they were made.
        QCOMPARE(early->createdAt().toMSecsSinceEpoch(), now);
        QTRY_COMPARE_WITH_TIMEOUT(early->annotations().size(), 1, 20000);
        QCOMPARE(early->annotations().at(0)->urlText(), QStringLiteral("https://example.org/"));
        QVERIFY(two.settle());
        QCOMPARE(early->imageCount(), 0); // its bytes have not come

        // The image document arrived long before; the picture shows only now that both parts are
        // there to be joined.
        QVERIFY(push(parts));
        QTRY_COMPARE_WITH_TIMEOUT(early->imageCount(), 1, 20000);
        QCOMPARE(early->images().at(0)->data(), picture);
        QVERIFY(two.settle());
        QCOMPARE(waiting(), 0);
    }

    void concurrentEditsSettleByTheLastWriteAndKeepEveryMessage()
    {
        Machine one(QStringLiteral("ada"));
        Machine two(QStringLiteral("ada"));
        AiChat *chat = newChat(one.context(), QStringLiteral("Plan"), {QStringLiteral("a")});
        QTRY_VERIFY_WITH_TIMEOUT(two.chatWithId(chat->id()), 20000);
        AiChat *copy = two.chatWithId(chat->id());

        // Both edit the same chat while neither syncs.
        one.records()->stop();
        two.records()->stop();
        chat->setTitle(QStringLiteral("Plan A"));
        chat->appendMessage(new Message(Message::Role::User, QStringLiteral("from one")));
        one.context()->save();
        copy->setTitle(QStringLiteral("Plan B"));
        copy->appendMessage(new Message(Message::Role::User, QStringLiteral("from two")));
        two.context()->save();

        // One reaches the server first, two last: two's title wins everywhere.
        one.records()->start();
        QVERIFY(one.settle());
        // two starts only after one has settled, so "Plan B" is written over "Plan A" and not the
        // other way round.
        two.records()->start();
        QVERIFY(two.settle());
        // one settled before two had sent anything, so it needs another turn to fetch two's title
        // and message.
        QVERIFY(one.settle());
        QCOMPARE(chat->title(), QStringLiteral("Plan B"));
        QCOMPARE(copy->title(), QStringLiteral("Plan B"));
        const QStringList mine = contents(chat);
        const QStringList theirs = contents(copy);
        // The title is a single field, where one write replaces the other. The messages are
        // documents of their own, so both additions survive, listed here in the sorted order of
        // contents().
        const QStringList all{QStringLiteral("a"), QStringLiteral("from one"),
                              QStringLiteral("from two")};
        QCOMPARE(mine, all);
        QCOMPARE(theirs, all);
    }

    void anAnswerGoesUpOnceItEnds()
    {
        Machine one(QStringLiteral("ada"));
        // A stream that stays open: the answer is arriving.
        one.chat.answer = ChatStack::streamed({QStringLiteral("Part one. ")}, false);
        one.chat.composer->send(QStringLiteral("Tell me"), nullptr, false);
        AiChat *chat = nullptr;
        // The assignment is meant: the macro evaluates it again and again until selectedChat()
        // returns a chat.
        QTRY_VERIFY(chat = one.chat.chatList->selectedChat());
        QTRY_VERIFY_WITH_TIMEOUT(contents(chat).contains(QStringLiteral("Part one. ")), 10000);
        Message *answer = firstOf(chat, Message::Role::Assistant);
        const QString answerPath =
            QStringLiteral("users/%1/messages/%2").arg(one.uid, docId(answer));
        const QString promptPath = QStringLiteral("users/%1/messages/%2")
                                       .arg(one.uid, docId(firstOf(chat, Message::Role::User)));
        // The prompt going up shows that the mirror is at work, so the missing answer further down
        // means that it was held back and not that nothing ran.
        QTRY_VERIFY_WITH_TIMEOUT(m_admin.document(promptPath).has_value(), 20000);
        // Rounds pass while it arrives; it waits in the outbox meanwhile.
        QSignalSpy rounds(one.records(), &RecordMirror::upToDate);
        // Two rounds, because the first signal may belong to one that began before the spy was
        // set.
        QVERIFY(rounds.wait(20000) && rounds.wait(20000));
        QVERIFY(one.records()->pendingCount() >= 1);
        QVERIFY(!m_admin.document(answerPath).has_value());

        // Taken while the answer is still open, so the difference counts only what its end causes.
        const qint64 before = one.records()->documentsWritten();
        one.chat.server.dropConnections(); // the answer ends, cut short
        QTRY_VERIFY_WITH_TIMEOUT(one.chat.answers->isLoadingFor().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_admin.document(answerPath).has_value(), 20000);
        QCOMPARE(m_admin.document(answerPath)->value("content").toString(),
                 QStringLiteral("Part one. "));
        // Settling before the count is compared leaves time for a needless second write to show.
        QVERIFY(one.settle());
        // The answer (and the chat, whose last activity changed) went up once.
        QVERIFY2(one.records()->documentsWritten() - before <= 2,
                 qPrintable(QString::number(one.records()->documentsWritten() - before)));
    }

    void changesWaitInTheStoreWhileTheCloudIsOutOfReach()
    {
        const QString folder = m_folder.path();
        const QByteArray host = qgetenv("FIRESTORE_EMULATOR_HOST");
        QUuid chatId;
        {
            // A cloud that does not answer: nothing blocks, the failure shows, it is retried.
            QTcpServer closed;
            // Listening and closing again yields a port that was free a moment ago, so connections
            // to it are refused.
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            // The variable holds the dead port just while the backend is made and is put back at
            // once. Only the Firestore host changes, so the sign-in still reaches its emulator.
            qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:" + QByteArray::number(port));
            FirebaseBackend backend(EmulatorAdmin::options(), false);
            qputenv("FIRESTORE_EMULATOR_HOST", host);
            QVERIFY(!EmulatorAdmin::signIn(backend, QStringLiteral("ada")).isEmpty());
            QString error;
            auto store = StoreFile::open(folder, &error);
            QVERIFY2(store, qPrintable(error));
            CloudMirror mirror(&backend, store.get());
            QVERIFY(mirror.mirror());
            AiChat *chat = newChat(store->store(), QStringLiteral("Offline"),
                                   {QStringLiteral("written offline")});
            chatId = chat->id();
            QTRY_VERIFY_WITH_TIMEOUT(mirror.mirror()->failing(), 20000);
            QVERIFY(!mirror.mirror()->statusText().isEmpty());
            QCOMPARE(store->store()->saveProblem(), QString());
            // At least the chat and its one message are waiting.
            QVERIFY(mirror.mirror()->pendingCount() >= 2);
            // Local work goes on meanwhile.
            chat->setTitle(QStringLiteral("Offline, renamed"));
            QVERIFY(store->store()->save());
        }
        // The next start, with the cloud in reach: what waited goes up, and another machine
        // gets it.
        {
            // The store and mirror of the first block are gone, so what goes up now comes from the
            // folder on disk, the rename included.
            FirebaseBackend backend(EmulatorAdmin::options(), false);
            QVERIFY(!EmulatorAdmin::signIn(backend, QStringLiteral("ada")).isEmpty());
            QString error;
            auto store = StoreFile::open(folder, &error);
            QVERIFY2(store, qPrintable(error));
            CloudMirror mirror(&backend, store.get());
            mirror.setPollInterval(100);
            QSignalSpy rounds(mirror.mirror(), &RecordMirror::upToDate);
            QVERIFY(rounds.wait(20000));
            // One finished round has to be enough to send everything that waited.
            QCOMPARE(mirror.mirror()->pendingCount(), 0);
            QVERIFY(!mirror.mirror()->failing());
        }
        Machine other(QStringLiteral("ada"));
        QTRY_VERIFY_WITH_TIMEOUT(other.chatWithId(chatId), 20000);
        QCOMPARE(other.chatWithId(chatId)->title(), QStringLiteral("Offline, renamed"));
        QTRY_COMPARE_WITH_TIMEOUT(contents(other.chatWithId(chatId)),
                                  QStringList{QStringLiteral("written offline")}, 20000);
    }

    void anotherAccountDoesNotReceiveThisFoldersChats()
    {
        QString error;
        auto store = StoreFile::open(m_folder.path() + QStringLiteral("/shared"), &error);
        QVERIFY(store);
        // Stored before a mirror exists, so the folder already has something to send when ada's
        // mirror starts.
        newChat(store->store(), QStringLiteral("Ada's"), {QStringLiteral("hers")});
        FirebaseBackend backend(EmulatorAdmin::options(), false);
        QVERIFY(!EmulatorAdmin::signIn(backend, QStringLiteral("ada")).isEmpty());
        {
            // This mirror ties the folder to ada's account. The tie is kept with the store, so it
            // holds after the mirror is gone, and bob's gets no RecordMirror below.
            CloudMirror mirror(&backend, store.get());
            QVERIFY(mirror.mirror());
        }
        FirebaseBackend bobs(EmulatorAdmin::options(), false);
        const QString bob = EmulatorAdmin::signIn(bobs, QStringLiteral("bob"));
        CloudMirror mirror(&bobs, store.get());
        QVERIFY(!mirror.mirror());
        // Gives an upload that should not happen the time to reach the server before it is looked
        // for.
        QTest::qWait(300);
        QVERIFY(!m_admin.document(QStringLiteral("users/%1/chats/x").arg(bob)));
        int status = 0;
        // Lists the whole collection, so a chat under whatever id would count. Firestore leaves
        // the documents field out of an empty listing, which toArray() turns into an empty array.
        const QJsonObject listed = m_admin.request(
            "GET", m_admin.documentUrl(QStringLiteral("users/%1/chats").arg(bob)), {}, &status);
        QCOMPARE(listed.value(QLatin1String("documents")).toArray().size(), 0);
    }

private:
    EmulatorAdmin m_admin;
    // One folder for the whole run, so the tests that use it keep to separate paths: one opens its
    // store in the folder itself, the other in the subfolder shared.
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestRecordSync)
#include "tst_recordsync.moc"

#include "account/LocalBackend.h"
#include "app/CloudMirror.h"
#include "core/SqliteDatabase.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordMirror.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// The local backend, the default without a sign-in, keeps everything on this computer.
class TestLocalMirror : public QObject {
    Q_OBJECT
private slots:
    void theLocalBackendSendsNothingToAnyCloud()
    {
        // Were anything sent to a cloud, it would land here.
        QTcpServer cloud;
        QVERIFY(cloud.listen(QHostAddress::LocalHost));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(cloud.serverPort());
        qputenv("FIRESTORE_EMULATOR_HOST", host);
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", host);

        QTemporaryDir dir;
        QVERIFY(LocalBackend::writeFixture(dir.path(), true, 500).isEmpty());
        LocalBackend backend(dir.path());
        QVERIFY(backend.currentUser());
        QString error;
        auto store = StoreFile::open(dir.path(), &error);
        QVERIFY2(store, qPrintable(error));
        CloudMirror mirror(&backend, store.get());
        mirror.setPollInterval(20);
        QVERIFY(!mirror.mirror());

        auto *chat = new AiChat(QStringLiteral("Kept here"), QDateTime::currentDateTimeUtc());
        chat->appendMessage(new Message(Message::Role::User, QStringLiteral("hello")));
        store->store()->insert(chat);
        QVERIFY(store->store()->save());
        chat->setTitle(QStringLiteral("Still here"));
        QVERIFY(store->store()->save());
        // Signing out and in again changes nothing.
        bool done = false;
        backend.signOut(this, [&](const std::optional<CloudError> &) { done = true; });
        QTRY_VERIFY(done);
        QTest::qWait(300);
        QVERIFY(!mirror.mirror());
        QVERIFY(!cloud.hasPendingConnections());
        QVERIFY(!cloud.waitForNewConnection(100));

        // Nor is anything queued for a cloud: the outbox has no triggers and no rows.
        QCOMPARE(count(store->database(), "SELECT count(*) FROM mirror_outbox"), 0);
        QCOMPARE(count(store->database(), kTriggers), 0);
    }

    // Mirroring starts for a folder: what it stored before is queued once, every change from
    // then on is queued, and a folder that never mirrored to an account loses the outbox again
    // when it is opened (as a store written by a build that queued every change from the start).
    void theOutboxStartsWithTheMirror_data()
    {
        QTest::addColumn<bool>("claimed");
        QTest::newRow("mirrors to an account") << true;
        QTest::newRow("mirrors to no account") << false;
    }
    void theOutboxStartsWithTheMirror()
    {
        QFETCH(bool, claimed);
        QTemporaryDir dir;
        QString error;
        {
            auto store = StoreFile::open(dir.path(), &error);
            QVERIFY2(store, qPrintable(error));
            auto *chat = new AiChat(QStringLiteral("Before"), QDateTime::currentDateTimeUtc());
            chat->appendMessage(new Message(Message::Role::User, QStringLiteral("one")));
            chat->appendMessage(new Message(Message::Role::User, QStringLiteral("two")));
            store->store()->insert(chat);
            QVERIFY(store->store()->save());
            SqliteDatabase *db = store->database();
            QCOMPARE(count(db, "SELECT count(*) FROM mirror_outbox"), 0);

            QVERIFY2(MirrorOutbox::start(db, &error), qPrintable(error));
            QCOMPARE(count(db, "SELECT count(*) FROM mirror_outbox"), 3);
            QCOMPARE(count(db, kTriggers), 15);
            QVERIFY2(MirrorOutbox::start(db, &error), qPrintable(error));
            QCOMPARE(count(db, "SELECT count(*) FROM mirror_outbox"), 3);

            store->store()->remove(chat->messages().first());
            chat->setTitle(QStringLiteral("After"));
            QVERIFY(store->store()->save());
            QCOMPARE(count(db, "SELECT count(*) FROM mirror_outbox WHERE deleted=1"), 1);
            QCOMPARE(count(db, "SELECT count(*) FROM mirror_outbox"), 3);
            if (claimed) {
                auto q = db->prepare("INSERT INTO meta(key, value) VALUES(?, 'uid')");
                QVERIFY(q->bind(1, QString::fromLatin1(MirrorOutbox::accountKey)).exec());
            }
        }
        auto store = StoreFile::open(dir.path(), &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(count(store->database(), kTriggers), claimed ? 15 : 0);
        QCOMPARE(count(store->database(), "SELECT count(*) FROM mirror_outbox"), claimed ? 3 : 0);
    }

private:
    static constexpr const char *kTriggers =
        "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name LIKE '%mirror%'";
    static int count(SqliteDatabase *db, const char *sql)
    {
        auto q = db->prepare(sql);
        return q && q->step() ? int(q->int64(0)) : -1;
    }
};

QTEST_MAIN(TestLocalMirror)
#include "tst_localmirror.moc"

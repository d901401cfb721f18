#include "account/LocalBackend.h"
#include "app/CloudMirror.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/ModelContainer.h"
#include "records/ModelContext.h"
#include "records/RecordMirror.h"
#include "records/SqliteDatabase.h"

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
        auto store = ModelContainer::open(dir.path(), &error);
        QVERIFY2(store, qPrintable(error));
        CloudMirror mirror(&backend, store.get());
        mirror.setPollInterval(20);
        QVERIFY(!mirror.mirror());

        auto *chat = new AiChat(QStringLiteral("Kept here"), QDateTime::currentDateTimeUtc());
        chat->appendMessage(new Message(Message::Role::User, QStringLiteral("hello")));
        store->mainContext()->insert(chat);
        QVERIFY(store->mainContext()->save());
        chat->setTitle(QStringLiteral("Still here"));
        QVERIFY(store->mainContext()->save());
        // Signing out and in again changes nothing.
        bool done = false;
        backend.signOut(this, [&](const std::optional<CloudError> &) { done = true; });
        QTRY_VERIFY(done);
        QTest::qWait(300);
        QVERIFY(!mirror.mirror());
        QVERIFY(!cloud.hasPendingConnections());
        QVERIFY(!cloud.waitForNewConnection(100));

        // The changes stay recorded in the store, as they were: nothing took them anywhere.
        auto q = store->database()->prepare("SELECT count(*) FROM mirror_outbox");
        QVERIFY(q && q->step());
        QCOMPARE(q->int64(0), qint64(2)); // the chat and its message
    }
};

QTEST_MAIN(TestLocalMirror)
#include "tst_localmirror.moc"

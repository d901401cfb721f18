/*
 * Checks AccountController against LocalBackend stores kept in a temporary folder. A typical test
 * writes a fixture (signed in or out, with a balance in cents), opens a backend on that folder,
 * builds the controller on it and waits with the QTRY macros, because the controller settles in
 * the event loop. Changes from outside are made through a second backend on the same folder. The
 * backend is declared before the controller, which holds a pointer to it, so it is destroyed after
 * it. The updateRule and balanceText tests call static functions and need no store.
 */
#include "account/AccountController.h"
#include "account/LocalBackend.h"
#include "core/SqliteDatabase.h"
#include "core/Utils.h"
#include "support/BackendFixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

namespace {

// The local store with a user who signed in through Apple, whose stored session the server
// answers with the given refusal (the platform's credential query cannot run here).
class AppleUserBackend : public LocalBackend {
public:
    // An empty refusal means the server accepts the session; other text is returned as the error
    // code by verifySession().
    AppleUserBackend(const QString &folder, QString refusal)
        : LocalBackend(folder), m_refusal(std::move(refusal))
    {}
    std::optional<CloudUser> currentUser() const override
    {
        // The base class still decides whether somebody is signed in. The provider list is
        // replaced only for an existing user, so a signed-out store stays signed out.
        auto user = LocalBackend::currentUser();
        if (user)
            user->providers = {{QStringLiteral("apple.com"), QStringLiteral("000123.apple")}};
        return user;
    }
    void verifySession(QObject *context, ErrorHandler handler) override
    {
        // The count lets a test wait until the controller has really asked. The answer goes
        // through post() with the handler and code captured by value, so nothing in it depends on
        // this call's locals.
        ++verifications;
        const QString code = m_refusal;
        post(context, [handler, code] {
            if (code.isEmpty())
                handler(std::nullopt);
            else
                handler(CloudError{QStringLiteral("refused"), code});
        });
    }
    int verifications = 0;

private:
    QString m_refusal;
};

// A store seeded before the backend remembered which version it announced.
bool forgetAnnouncedVersion(const QString &folder)
{
    // Opens the database file inside the store directly, beside the backend that the caller still
    // has open. With the row gone, a later backend cannot tell from the store which version it
    // announced itself.
    const auto db =
        SqliteDatabase::open(QDir(folder).filePath(QLatin1String(LocalBackend::fileName)), nullptr);
    return db && db->exec("DELETE FROM meta WHERE key = 'announcedVersion'");
}

} // namespace

// Qt Test runs the private slots as tests, calling init() before each one and again before each
// data row. A slot ending in _data only fills the table for the test of the same name.
class TestAuthViewModel : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Replacing the pointer deletes the previous folder, so each run starts with an empty
        // store. The backends are locals of the tests and are gone by then.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void startSignedOut()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), false, 1000).isEmpty());
        LocalBackend backend(m_dir->path());
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        // Loading is already true when the constructor returns and ends later in the event loop,
        // so the two checks must stand in this order.
        QVERIFY(vm.isLoading());
        QTRY_VERIFY(!vm.isLoading());
        QCOMPARE(vm.authenticationState(), AccountController::Unauthenticated);
        QVERIFY(!vm.isAuthenticated());
        QCOMPARE(vm.userName(), QStringLiteral("User"));
        // With nobody signed in there is no document to follow, and the 1000 cents in the store
        // must not show up: the balance stays 0.0.
        QVERIFY(!vm.hasBalanceListener());
        QVERIFY(!vm.hasSettingsListener());
        QCOMPARE(vm.currentBalance(), 0.0);
    }

    void startSignedInReadsBalanceThenStopsLoading()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 500).isEmpty());
        LocalBackend backend(m_dir->path());
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        // Both spies are attached before the event loop runs, so they see the first change. One
        // loading signal means a single step from true to false, with no flicker between sign-in
        // and balance.
        QSignalSpy loading(&vm, &AccountController::isLoadingChanged);
        QSignalSpy state(&vm, &AccountController::authenticationStateChanged);
        QTRY_VERIFY(!vm.isLoading());
        QCOMPARE(state.size(), 1);
        QCOMPARE(loading.size(), 1); // true all along until the balance was read
        QCOMPARE(vm.authenticationState(), AccountController::Authenticated);
        QCOMPARE(vm.currentBalance(), 500.0);
        // The balance is kept in cents: 500.0 shows as $5.00.
        QCOMPARE(vm.balanceText(), QStringLiteral("$5.00"));
        QVERIFY(vm.hasBalanceListener());
        QVERIFY(!vm.displayName().isEmpty() || vm.userName() == QLatin1String("User"));
    }

    void missingBalanceFieldReadsAsZero()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 700).isEmpty());
        LocalBackend backend(m_dir->path());
        const QString path = QStringLiteral("tokenUsage/") + backend.localUid();
        // Puts a document without currentBalance in place of the one with 700 cents. The document
        // exists but the field does not, and the controller must read that as 0.0. fixture::set
        // returns the error, if there was one, hence the negation.
        QVERIFY(!fixture::set(backend, path, {{QStringLiteral("note"), QStringLiteral("x")}}));
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        QTRY_VERIFY(!vm.isLoading() && vm.hasSettingsListener());
        QTest::qWait(0);
        QCOMPARE(vm.currentBalance(), 0.0);
    }

    void listenerSeesAnotherClientsChange()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 1000).isEmpty());
        LocalBackend backend(m_dir->path());
        // Polling every 20 ms lets changes made through the other backend arrive well within the
        // QTRY timeout.
        backend.setPollInterval(20);
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        QTRY_COMPARE(vm.currentBalance(), 1000.0);

        LocalBackend other(m_dir->path()); // another window or process on the same store
        bool done = false;
        // 1000 cents less 2.9 leaves 997.1, which is shown rounded to whole cents as $9.97. The
        // callback captures done by reference, so the test has to wait for it before moving on.
        other.decrementField(QStringLiteral("tokenUsage/") + other.localUid(),
                             QStringLiteral("currentBalance"), 2.9, this,
                             [&](const std::optional<CloudError> &e) { done = !e; });
        QTRY_VERIFY(done);
        QTRY_COMPARE(vm.currentBalance(), 997.1);
        QCOMPARE(vm.balanceText(), QStringLiteral("$9.97"));

        QVERIFY(!fixture::set(other, QLatin1String(LocalBackend::settingsPath),
                              {{QStringLiteral("version"), QStringLiteral("2.0.0")}}));
        QTRY_COMPARE(vm.version(), QStringLiteral("2.0.0"));
        QVERIFY(vm.updateAvailable());
    }

    void onlyTheFirstSettingsDocumentIsFollowed()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 1000).isEmpty());
        LocalBackend backend(m_dir->path());
        // Two documents below settings: the controller must take its version from a. If it
        // followed b, 9.0.0 would differ from the running 1.0.0 and updateAvailable() would be
        // true.
        QVERIFY(!fixture::set(backend, QStringLiteral("settings/a"), {{"version", "1.0.0"}}));
        QVERIFY(!fixture::set(backend, QStringLiteral("settings/b"), {{"version", "9.0.0"}}));
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        QTRY_VERIFY(vm.hasVersion());
        QCOMPARE(vm.version(), QStringLiteral("1.0.0"));
        QVERIFY(!vm.updateAvailable());
        QVERIFY(!fixture::set(backend, QStringLiteral("settings/b"), {{"version", "9.1.0"}}));
        // The version becomes a number here, while b changes as well. Neither may alter what the
        // controller shows.
        QVERIFY(!fixture::set(backend, QStringLiteral("settings/a"), {{"version", 3.0}}));
        QTRY_VERIFY(!fixture::get(backend, "settings/a").fields.value("version").isNull());
        // A wrong change would come late, so the test gives it 50 ms to appear before checking
        // that nothing moved.
        QTest::qWait(50);
        QCOMPARE(vm.version(), QStringLiteral("1.0.0")); // a number is no version
    }

    void updateRule_data()
    {
        QTest::addColumn<QVariant>("announced");
        QTest::addColumn<QVariant>("running");
        QTest::addColumn<bool>("update");
        // The rule is plain inequality of the two strings, not an ordering: 1.2 against 1.10, an
        // older announced 0.9 and a trailing space all count as an update. Without an announced
        // version there is none, but a missing running version differs from any announced one.
        QTest::newRow("1.2 against 1.10") << QVariant("1.2") << QVariant("1.10") << true;
        QTest::newRow("older announced") << QVariant("0.9") << QVariant("1.0") << true;
        QTest::newRow("equal") << QVariant("1.0.0") << QVariant("1.0.0") << false;
        QTest::newRow("none announced") << QVariant() << QVariant("1.0.0") << false;
        QTest::newRow("running version missing") << QVariant("1.0") << QVariant() << true;
        QTest::newRow("no trimming") << QVariant("1.0 ") << QVariant("1.0") << true;
    }
    void updateRule()
    {
        QFETCH(QVariant, announced);
        QFETCH(QVariant, running);
        QFETCH(bool, update);
        // A table cell cannot hold an empty optional directly, so a null QVariant stands for a
        // version that is absent.
        auto opt = [](const QVariant &v) {
            return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
        };
        QCOMPARE(AccountController::isUpdateAvailable(opt(announced), opt(running)), update);
    }

    void balanceText_data()
    {
        QTest::addColumn<double>("cents");
        QTest::addColumn<QString>("text");
        // Input is in cents. 2.9 cents are 0.029 dollars and round to $0.03, half a cent rounds up
        // to $0.01, and for negative amounts the minus sign comes before the dollar sign.
        QTest::newRow("zero") << 0.0 << "$0.00";
        QTest::newRow("worked example charge") << 2.9 << "$0.03";
        QTest::newRow("ten dollars") << 1000.0 << "$10.00";
        QTest::newRow("below zero") << -50.0 << "-$0.50";
        QTest::newRow("dollars and cents") << 1234.0 << "$12.34";
        QTest::newRow("one cent") << 1.0 << "$0.01";
        QTest::newRow("half a cent rounds up") << 0.5 << "$0.01";
    }
    void balanceText()
    {
        QFETCH(double, cents);
        QFETCH(QString, text);
        QCOMPARE(AccountController::formatBalance(cents), text);
    }

    void signOutAndInAgain()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 800).isEmpty());
        LocalBackend backend(m_dir->path());
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        QTRY_VERIFY(!vm.isLoading());
        QVERIFY(vm.isAuthenticated());

        vm.signOut();
        // Signing out ends in the event loop, so the state is awaited. The listeners must be gone
        // by then, while the last balance stays readable.
        QTRY_COMPARE(vm.authenticationState(), AccountController::Unauthenticated);
        QVERIFY(!vm.isLoading());
        QCOMPARE(vm.currentBalance(), 800.0); // kept
        QVERIFY(!vm.hasBalanceListener());    // nobody's balance is followed while signed out
        QVERIFY(!vm.hasSettingsListener());

        // Sign-in needs a window to present from.
        QSignalSpy stateChanges(&vm, &AccountController::authenticationStateChanged);
        // No window exists yet, so the request must end without a sign-in and without any state
        // signal. The 20 ms leave room for a late one.
        vm.signInWithGoogle();
        QTest::qWait(20);
        QVERIFY(!vm.isAuthenticated());
        QCOMPARE(stateChanges.size(), 0);

        QWindow window;
        window.show();
        vm.signInWithGoogle();
        QTRY_VERIFY(vm.isAuthenticated());
        QTRY_VERIFY(!vm.isLoading());
        QCOMPARE(vm.user()->uid, QStringLiteral("local-user"));
        // The same user comes back, and the store still holds the fixture's 800 cents.
        QCOMPARE(vm.currentBalance(), 800.0);
    }

    void signingInLaterAttachesTheListeners()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), false, 800).isEmpty());
        LocalBackend backend(m_dir->path());
        backend.setPollInterval(20);
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        // Start-up ends signed out and without listeners, so whatever is attached below comes from
        // the sign-in and not from the constructor.
        QTRY_VERIFY(!vm.isLoading());
        QVERIFY(!vm.hasBalanceListener());

        QWindow window;
        window.show();
        vm.signInWithGoogle();
        QTRY_VERIFY(vm.hasBalanceListener() && vm.hasSettingsListener());
        QTRY_COMPARE(vm.currentBalance(), 800.0);

        // Another client lowers the balance and announces a version: both arrive live.
        LocalBackend other(m_dir->path());
        QVERIFY(!fixture::set(other, QStringLiteral("tokenUsage/") + other.localUid(),
                              {{QStringLiteral("currentBalance"), 650.0}}));
        QVERIFY(!fixture::set(other, QLatin1String(LocalBackend::settingsPath),
                              {{QStringLiteral("version"), QStringLiteral("2.0.0")}}));
        QTRY_COMPARE(vm.currentBalance(), 650.0);
        QTRY_COMPARE(vm.version(), QStringLiteral("2.0.0"));

        vm.signOut();
        QTRY_VERIFY(!vm.isAuthenticated());
        QVERIFY(!vm.hasBalanceListener() && !vm.hasSettingsListener());
        QVERIFY(!fixture::set(other, QStringLiteral("tokenUsage/") + other.localUid(),
                              {{QStringLiteral("currentBalance"), 100.0}}));
        // 100 ms are five polling intervals of 20 ms. A listener that survived the sign-out would
        // have fetched 100.0 by then.
        QTest::qWait(100);
        QCOMPARE(vm.currentBalance(), 650.0); // no longer followed
    }

    void upgradeBringsTheAnnouncedVersionForward_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("writtenByThisBackend");
        QTest::addColumn<bool>("update");
        // In both rows the stored version differs from the running one. If the store has no memory
        // of the announcement, the version is taken for the backend's own and replaced by the
        // running one; otherwise it belongs to someone else and is left alone, so an update shows.
        QTest::newRow("seeded by an older version") << "0.0.1" << true << false;
        QTest::newRow("announced by someone else") << "9.9.9" << false << true;
    }
    void upgradeBringsTheAnnouncedVersionForward()
    {
        QFETCH(QString, stored);
        QFETCH(bool, writtenByThisBackend);
        QFETCH(bool, update);
        const QString running = Utils::appVersion();
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 800).isEmpty());
        {
            // The data folder as an older version left it: its own version announced.
            LocalBackend older(m_dir->path());
            QVERIFY(!fixture::set(older, QLatin1String(LocalBackend::settingsPath),
                                  {{QStringLiteral("version"), stored}}));
            // The first backend has already recorded its announcement when it opened the store, so
            // the row must be removed afterwards, and before the second backend opens the folder.
            if (writtenByThisBackend)
                QVERIFY(forgetAnnouncedVersion(m_dir->path()));
        }
        LocalBackend backend(m_dir->path());
        AccountController vm(&backend, running);
        QTRY_VERIFY(vm.hasVersion());
        // For 0.0.1 the controller must report the running version and no update; for 9.9.9 it
        // must report 9.9.9 and an update.
        QCOMPARE(vm.version(), update ? stored : running);
        QCOMPARE(vm.updateAvailable(), update);
    }

    void appleSessionCheck_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("signedOut");
        // Three codes say that the account or its token is no longer good and end the session. An
        // unreachable server says nothing about the account, so the user stays signed in.
        QTest::newRow("disabled") << "USER_DISABLED" << true;
        QTest::newRow("deleted") << "USER_NOT_FOUND" << true;
        QTest::newRow("revoked token") << "INVALID_REFRESH_TOKEN" << true;
        QTest::newRow("network trouble changes nothing") << "UNAVAILABLE" << false;
        QTest::newRow("valid") << "" << false;
    }
    void appleSessionCheck()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, signedOut);
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 800).isEmpty());
        AppleUserBackend backend(m_dir->path(), refusal);
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        // Waiting for the count first proves that the check was made. Without it, the rows that
        // expect no sign-out would pass even if nobody had asked.
        QTRY_COMPARE(backend.verifications, 1);
        QTRY_VERIFY(!vm.isLoading());
        QTest::qWait(50);
        QTRY_COMPARE(vm.isAuthenticated(), !signedOut);
        // The sign-out must reach the backend's stored session too, not just the controller's
        // state.
        QCOMPARE(backend.currentUser().has_value(), !signedOut);
    }

    void noAppleCheckForOtherUsers()
    {
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 800).isEmpty());
        LocalBackend backend(m_dir->path());
        AccountController vm(&backend, QStringLiteral("1.0.0"));
        QTRY_VERIFY(!vm.isLoading());
        QTest::qWait(50);
        // The user of a plain LocalBackend is still signed in 50 ms after loading ended.
        QVERIFY(vm.isAuthenticated());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The tests open a QWindow, so they need a main function that creates a GUI application.
QTEST_MAIN(TestAuthViewModel)
#include "tst_accountcontroller.moc"

/*
 * Runs FirebaseBackend, AccountController and BalanceMeter against the Firebase emulators.
 * EmulatorAdmin prepares and inspects accounts and documents from outside, while the backend under
 * test acts as a signed-in user bound by the security rules; many tests therefore write through
 * one and check through the other. The helpers build commits by hand, so that the rules can be
 * tried with writes the app would not send. FakeGoogle plays the browser and the token endpoint
 * for the sign-in test. Both Firestore and the accounts are wiped before each test.
 */
#include "EmulatorAdmin.h"
#include "account/AccountController.h"
#include "account/BalanceMeter.h"
#include "account/FirebaseBackend.h"
#include "account/GoogleSignIn.h"
#include "support/BackendFixture.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QWindow>

namespace {

// Passed to BalanceMeter and also used as a document name below aiModels. No prices are stored
// there in these tests, so bookings run at the default price.
const QString kPricing = QStringLiteral("PRICINGID0123456789X");

// Waits for the asynchronous update and returns its error, empty on success. It is used where a
// refusal is expected, so callers check that a value is present.
std::optional<CloudError> update(CloudBackend &backend, const QString &path,
                                 const QVariantMap &fields)
{
    std::optional<CloudError> out;
    bool done = false;
    backend.updateDocument(path, fields, &backend, [&](const std::optional<CloudError> &e) {
        out = e;
        done = true;
    });
    // The QTRY macros contain a plain return, which a function with a return value does not allow.
    // The wait therefore sits in a lambda returning void.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
    return out;
}

// Each call makes new chat and message IDs, so two bookings never share a record. To book the same
// message again, reuse the returned object.
UsageBooking booking(qint64 prompt, qint64 completion)
{
    UsageBooking b;
    b.messageId = QUuid::createUuid();
    b.chatId = QUuid::createUuid();
    b.modelApiName = QStringLiteral("openai/gpt-4o");
    b.promptTokens = prompt;
    b.completionTokens = completion;
    return b;
}

QString recordPath(const QString &uid, const UsageBooking &b)
{
    // Must match the path that BalanceMeter writes: both IDs in upper case and without braces.
    // With another spelling the lookups would find no document.
    return QStringLiteral("tokenUsage/%1/chats/%2/messages/%3")
        .arg(uid, b.chatId->toString(QUuid::WithoutBraces).toUpper(),
             b.messageId.toString(QUuid::WithoutBraces).toUpper());
}

// Writes of one commit as a modified client would send them. Paths may hold "{uid}" (the
// signed-in user), "{booked}" and "{new}" (a booked and a fresh record, below the balance).
QString documentName(const QString &path)
{
    // A commit names its documents by full resource name, not by the short path used elsewhere in
    // these tests.
    return QStringLiteral("projects/%1/databases/(default)/documents/%2")
        .arg(QLatin1String(EmulatorAdmin::project), path);
}

// A record of 168000 prompt tokens costing 42 cents. Just the charge varies; it is a QVariant so
// that a row can also pass text instead of a number.
QVariantMap usageRecord(const QVariant &charged)
{
    return {{"tokenUsage", qint64(168000)}, {"cents", 42.0},
            {"tavixSpentCents", charged},   {"promptTokens", qint64(168000)},
            {"promptTokensCents", 42.0},    {"completionTokens", qint64(0)},
            {"completionTokensCents", 0.0}};
}

// The precondition makes this a pure create: the write fails if the document already exists.
QJsonObject createWrite(const QString &path, const QVariantMap &fields)
{
    return {{"update", QJsonObject{{"name", documentName(path)},
                                   {"fields", FirestoreValue::encodeFields(fields)}}},
            {"currentDocument", QJsonObject{{"exists", false}}}};
}

QJsonObject updateWrite(const QString &path, const QVariantMap &fields)
{
    // The mask lists exactly the given fields, so other fields of the document keep their values.
    // Without a mask the update would replace the whole document.
    QJsonArray mask;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        mask.append(it.key());
    return {{"update", QJsonObject{{"name", documentName(path)},
                                   {"fields", FirestoreValue::encodeFields(fields)}}},
            {"updateMask", QJsonObject{{"fieldPaths", mask}}},
            {"currentDocument", QJsonObject{{"exists", true}}}};
}

// Lowers the balance by `amount` (raises it when negative), naming the record paid for.
QJsonObject balanceWrite(const QString &balance, double amount, const QString &named = {})
{
    // Without a record name the mask is empty, so the update itself touches no field and the
    // transform below does all the work.
    QJsonObject w =
        updateWrite(balance, named.isEmpty() ? QVariantMap{} : QVariantMap{{"lastRecord", named}});
    // The server adds the increment to the stored value. An amount of 42 is sent as -42 and lowers
    // the balance; an amount of -42 is sent as 42 and raises it.
    w.insert("updateTransforms",
             QJsonArray{QJsonObject{{"fieldPath", "currentBalance"},
                                    {"increment", QJsonObject{{"doubleValue", -amount}}}}});
    return w;
}

// Carries no precondition.
QJsonObject deleteWrite(const QString &path)
{
    return {{"delete", documentName(path)}};
}

// Google's authorization and token endpoints, played by a loopback server: the "browser"
// follows the consent page straight back to the app's redirect, and the token endpoint
// checks the PKCE verifier against the challenge it was shown.
class FakeGoogle {
public:
    FakeGoogle()
    {
        m_server.route(
            QStringLiteral("/token"), QHttpServerRequest::Method::Post,
            [this](const QHttpServerRequest &request) {
                const QUrlQuery form(QString::fromUtf8(request.body()));
                const QByteArray verifier =
                    form.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
                // All four must hold. The verifier is hashed again and compared with the challenge
                // that open() saw, so a token is given only to the client that started the flow.
                // The code of the forged answer would fail here as well.
                const bool good =
                    form.queryItemValue(QStringLiteral("code")) == "code-1" &&
                    form.queryItemValue(QStringLiteral("grant_type")) == "authorization_code" &&
                    form.queryItemValue(QStringLiteral("redirect_uri")) == redirectUri &&
                    GoogleSignIn::codeChallenge(verifier) == challenge;
                if (!good)
                    return QHttpServerResponse(QJsonObject{{"error", "invalid_grant"}},
                                               QHttpServerResponder::StatusCode::BadRequest);
                // The identity token names the account in sub, which is how this sign-in reaches
                // the account that the test created beforehand.
                return QHttpServerResponse(
                    QJsonObject{{"id_token", EmulatorAdmin::fakeIdToken(sub, "Grace Hopper")},
                                {"access_token", accessToken},
                                {"token_type", "Bearer"},
                                {"expires_in", 3600}});
            });
        // Port 0 lets the system pick a free one. listen() returns the chosen port, or 0 on
        // failure, which the test checks before going on.
        port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    // The browser: shown the consent page, it first delivers a forged answer, then the
    // real one.
    bool open(const QUrl &url)
    {
        const QUrlQuery q(url);
        // These values are kept for later: the token route compares against challenge and
        // redirectUri, and the test checks method.
        challenge = q.queryItemValue(QStringLiteral("code_challenge")).toLatin1();
        method = q.queryItemValue(QStringLiteral("code_challenge_method"));
        // The redirect address is percent-encoded inside the query, so it must be fully decoded to
        // serve as a URL and to equal the form value in the token request.
        redirectUri = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        const QString state = q.queryItemValue(QStringLiteral("state"));
        QUrl forged(redirectUri);
        forged.setQuery(QStringLiteral("code=evil&state=guess"));
        QUrl real(redirectUri);
        // Returns the state from the consent URL unchanged; the app recognises its own request by
        // it.
        real.setQuery(QUrlQuery{{"code", "code-1"}, {"state", state}});
        QNetworkReply *first = m_browser.get(QNetworkRequest(forged));
        // The real answer is sent only after the forged one has been replied to. So forgedStatus
        // is set before the sign-in can finish, and the app must have kept listening after the
        // refusal.
        QObject::connect(first, &QNetworkReply::finished, [this, first, real] {
            forgedStatus = first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            first->deleteLater();
            m_browser.get(QNetworkRequest(real))->setParent(&m_browser);
        });
        // Both requests run later in the event loop. Returning true only tells the app that the
        // page was opened.
        return true;
    }

    QUrl tokenEndpoint() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port));
    }

    // The test creates the account with the same value, so the later sign-in finds that account
    // and its balance.
    QString sub = QStringLiteral("google-grace");
    QString accessToken = QStringLiteral("ya29.secret-access-token");
    // Filled in by open(). Until then the challenge is empty and the token route has nothing to
    // match.
    QByteArray challenge;
    QString method;
    QString redirectUri;
    int forgedStatus = 0;
    quint16 port = 0;

private:
    QHttpServer m_server;
    QNetworkAccessManager m_browser;
};

// Every message logged while it lives, to show that no secret reaches the log.
class LoggedMessages {
public:
    // Qt takes a plain function as message handler, so the list and the previous handler have to
    // be static. That allows just one of these objects at a time; the destructor puts the earlier
    // handler back.
    LoggedMessages() { s_previous = qInstallMessageHandler(&LoggedMessages::keep); }
    ~LoggedMessages() { qInstallMessageHandler(s_previous); }
    bool contain(const QString &text) const
    {
        return std::any_of(s_messages.cbegin(), s_messages.cend(),
                           [&](const QString &m) { return m.contains(text); });
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Messages are passed on after being stored, so the normal test output stays complete.
        s_messages.append(message);
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

// Needs running emulators. The slots run one after another with a fresh backend each, while
// m_admin is shared by them all.
class TestFirebaseBackend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, so a machine without the emulators
        // reports a reason and no failures.
        if (const QString reason = EmulatorAdmin::skipReason(); !reason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("emulators unavailable: ") + reason));
        QVERIFY2(EmulatorAdmin::loadEnvironment(),
                 "The emulator fixture did not run (TAVIX_EMULATOR_STATE)");
    }
    void init()
    {
        // Cleared before the backend exists, so that it does not start on data of the previous
        // test.
        m_admin.clearFirestore();
        m_admin.clearAccounts();
        m_backend.reset(new FirebaseBackend(EmulatorAdmin::options(), false));
        // 100 ms is the unit behind the waits below: 600 ms, for example, cover several polls.
        m_backend->setPollInterval(100);
    }
    // Runs after the test's locals are gone, so the controllers and meters holding this pointer no
    // longer exist.
    void cleanup() { m_backend.reset(); }

    void googleSignInEndToEnd()
    {
        // The account exists already, with a balance stored as a whole number.
        FakeGoogle google;
        QVERIFY(google.port);
        {
            // A separate backend creates the account and is gone before the flow starts, leaving
            // m_backend signed out. The balance is an integer on purpose: the controller must read
            // it as 1234.0.
            FirebaseBackend first(EmulatorAdmin::options(), false);
            const QString uid = EmulatorAdmin::signIn(first, google.sub);
            QVERIFY(!uid.isEmpty());
            QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", qint64(1234)}}));
        }

        AccountController vm(m_backend.get(), QStringLiteral("1.0.0"));
        QTRY_VERIFY(!vm.isLoading());
        QCOMPARE(vm.authenticationState(), AccountController::Unauthenticated);

        auto *signInFlow = new GoogleSignIn(&vm);
        // The authorization address is never contacted, because the opener below reads just its
        // query. The token endpoint must be real, as the app calls it itself.
        signInFlow->setEndpoints(QUrl(QStringLiteral("http://127.0.0.1:9/unused")),
                                 google.tokenEndpoint());
        // The lambda refers to google, which is declared before vm and so outlives the flow that
        // vm owns.
        signInFlow->setUrlOpener([&](const QUrl &url) { return google.open(url); });
        vm.setGoogleSignIn(signInFlow);
        QWindow window;
        window.show();

        // Installed before the sign-in starts, so that messages from the whole exchange are kept.
        LoggedMessages logged;
        QSignalSpy loading(&vm, &AccountController::isLoadingChanged);
        vm.signInWithGoogle();
        QTRY_VERIFY_WITH_TIMEOUT(vm.isAuthenticated(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vm.currentBalance(), 1234.0, 20000);
        QTRY_VERIFY(!vm.isLoading());

        QCOMPARE(google.method, QStringLiteral("S256"));
        QVERIFY(google.redirectUri.startsWith(QLatin1String("http://127.0.0.1:")));
        QCOMPARE(google.forgedStatus, 400); // a wrong state is refused, the sign-in goes on
        QVERIFY(!vm.displayName().isEmpty());
        QVERIFY(loading.size() >= 2); // the handler loads, then stops loading
        QCOMPARE(vm.authenticationState(), AccountController::Authenticated);
        QVERIFY(vm.user().has_value());
        // No token reaches the log.
        QVERIFY(!logged.contain(QStringLiteral("ya29")));
        // A JWT starts with base64 of a JSON object, whose opening brace and quote encode to eyJ.
        // Looking for that prefix finds any such token, while the check above looks for the start
        // of the access token that FakeGoogle hands out.
        QVERIFY(!logged.contain(QStringLiteral("eyJ")));
    }

    void concurrentBookingsLoseNothing()
    {
        // The signed-in user and an existing balance document come first, since the meter charges
        // the current user of the backend.
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("booker"));
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 1000.0}}));
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.0.0"}}));
        BalanceMeter model(m_backend.get(), kPricing);
        QSignalSpy finished(&model, &BalanceMeter::bookingFinished);
        QList<UsageBooking> bookings;
        double sum = 0;
        for (int i = 1; i <= 50; ++i) {
            bookings.append(booking(qint64(i) * 4000, 0)); // i cents at the default price
            sum += i;
        }
        // All fifty are started without waiting for one another, so their commits overlap. A
        // balance that was read, changed and written back could lose some of them.
        for (const UsageBooking &b : bookings)
            model.bookUsage(b, {});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 50, 120000);
        const auto balance = m_admin.document("tokenUsage/" + uid);
        QVERIFY(balance);
        // 1 + 2 + ... + 50 is 1275, so the balance ends at 1000 - 1275 = -275. Bookings are not
        // cut off at zero.
        QCOMPARE(balance->value("currentBalance").toDouble(), 1000.0 - sum);
        int records = 0;
        for (const UsageBooking &b : bookings)
            records += m_admin.document(recordPath(uid, b)).has_value();
        QCOMPARE(records, 50);
        const auto record = m_admin.document(recordPath(uid, bookings.first()));
        // The first booking had 4000 prompt tokens and no completion tokens, which cost 1 cent.
        QCOMPARE(record->value("tokenUsage"), QVariant(qint64(4000)));
        QCOMPARE(record->value("tavixSpentCents").toDouble(), 1.0);
    }

    // The usage record is created with the balance change in one commit, only if absent.
    void bookingTwiceChargesOnce()
    {
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("twice"));
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 1000.0}}));
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.0.0"}}));
        BalanceMeter model(m_backend.get(), kPricing);
        QList<BookingOutcome> outcomes;
        // Kept as a variable because the second booking must carry the same message and chat IDs,
        // and so the same record path.
        UsageBooking b = booking(1000, 500);
        model.bookUsage(b, [&](BookingOutcome o) { outcomes.append(o); });
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
        // The token counts change but the IDs do not. Charged anew, this would cost 1 cent; as the
        // record exists, nothing of it may be stored.
        b.promptTokens = 4000;
        b.completionTokens = 0;
        model.bookUsage(b, [&](BookingOutcome o) { outcomes.append(o); });
        // The first outcome was awaited before the second booking began, so the order in the list
        // is certain.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 20000);
        QCOMPARE(outcomes,
                 (QList<BookingOutcome>{BookingOutcome::Booked, BookingOutcome::AlreadyBooked}));
        // 1000 prompt tokens cost 0.25 cents and 500 completion tokens 0.5, together 0.75. The
        // record keeps the first total of 1500 tokens, not 4000.
        QCOMPARE(m_admin.document("tokenUsage/" + uid)->value("currentBalance").toDouble(),
                 1000.0 - 0.75);
        QCOMPARE(m_admin.document(recordPath(uid, b))->value("tokenUsage"), QVariant(qint64(1500)));
    }

    void missingBalanceDocumentIsNotCreated()
    {
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("nobalance"));
        BalanceMeter model(m_backend.get(), kPricing);
        QSignalSpy finished(&model, &BalanceMeter::bookingFinished);
        const UsageBooking b = booking(1000, 500);
        model.bookUsage(b, {});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // The usage is still recorded when the user has no balance document, but booking must not
        // create one, since it would start from an invented amount.
        QVERIFY(m_admin.document(recordPath(uid, b)));
        QVERIFY(!m_admin.document("tokenUsage/" + uid));
    }

    // What a modified client might commit to pay less than the app books, beside the app's
    // own commit. The user's balance is 500 cents and one answer of 42 cents is booked.
    void meteringRulesRefuseBypasses_data()
    {
        QTest::addColumn<QJsonArray>("writes");
        QTest::addColumn<bool>("allowed");
        // The user ID and the booked record are not known while the table is built, so the paths
        // hold placeholders that the test replaces later.
        const QString own = QStringLiteral("tokenUsage/{uid}");
        const QString booked = own + "/{booked}";
        const QString fresh = own + "/{new}";
        const QString other = own + "/chats/C/messages/OTHER";
        const QString bobs = QStringLiteral("tokenUsage/bob");

        // The one row that must pass: a new record charging 0.7 and a balance lowered by the same
        // 0.7 that names this record. The rows below change some part of this pair.
        QTest::newRow("the app's commit")
            << QJsonArray{createWrite(fresh, usageRecord(0.7)), balanceWrite(own, 0.7, "{new}")}
            << true;
        QTest::newRow("record without decrement")
            << QJsonArray{createWrite(fresh, usageRecord(42.0))} << false;
        // The record says 42 cents but the balance drops by 1.
        QTest::newRow("smaller decrement")
            << QJsonArray{createWrite(fresh, usageRecord(42.0)), balanceWrite(own, 1, "{new}")}
            << false;
        // The amounts agree, but lastRecord points at the record paid for earlier and not at the
        // new one.
        QTest::newRow("decrement names another record")
            << QJsonArray{createWrite(fresh, usageRecord(42.0)), balanceWrite(own, 42, "{booked}")}
            << false;
        // Two records of 42 cents would need 84. The single decrement covers and names just one of
        // them.
        QTest::newRow("two records, one decrement")
            << QJsonArray{createWrite(fresh, usageRecord(42.0)),
                          createWrite(other, usageRecord(42.0)), balanceWrite(own, 42, "{new}")}
            << false;
        // The amounts match each other, yet subtracting -42 would raise the balance by 42.
        QTest::newRow("negative charge")
            << QJsonArray{createWrite(fresh, usageRecord(-42.0)), balanceWrite(own, -42, "{new}")}
            << false;
        // The charge is the text 42, which must not pass as the number 42.
        QTest::newRow("charge is no number")
            << QJsonArray{createWrite(fresh, usageRecord(QStringLiteral("42"))),
                          balanceWrite(own, 42, "{new}")}
            << false;
        QTest::newRow("update booked record 42 to 0")
            << QJsonArray{updateWrite(booked, {{"tavixSpentCents", 0.0}})} << false;
        // Tries to create the existing record again with no charge, beside a decrement of 0 that
        // names it.
        QTest::newRow("recreate booked record at 0")
            << QJsonArray{createWrite(booked, usageRecord(0.0)), balanceWrite(own, 0, "{booked}")}
            << false;
        QTest::newRow("delete booked record") << QJsonArray{deleteWrite(booked)} << false;
        QTest::newRow("decrement without record") << QJsonArray{balanceWrite(own, 5)} << false;
        // The record exists and is named correctly, but it was not created in this commit.
        QTest::newRow("decrement names booked record")
            << QJsonArray{balanceWrite(own, 42, "{booked}")} << false;
        QTest::newRow("raise balance")
            << QJsonArray{updateWrite(own, {{"currentBalance", 600.0}})} << false;
        // Record and decrement fit together here; the only thing wrong is that they belong to bob.
        QTest::newRow("another user's record")
            << QJsonArray{createWrite(bobs + "/chats/C/messages/M", usageRecord(42.0)),
                          balanceWrite(bobs, 42, "chats/C/messages/M")}
            << false;
    }

    void meteringRulesRefuseBypasses()
    {
        QFETCH(QJsonArray, writes);
        QFETCH(bool, allowed);
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("alice"));
        // 542 cents less the 42 of the booked answer leave the 500 that the checks below start
        // from.
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 542.0}}));
        QVERIFY(m_admin.setDocument("tokenUsage/bob", {{"currentBalance", 900.0}}));
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.0.0"}}));

        // The booked answer goes through the app's own booking: 168000 tokens at the default
        // price cost 42 cents.
        BalanceMeter meter(m_backend.get(), kPricing);
        const UsageBooking answer = booking(168000, 0);
        std::optional<BookingOutcome> outcome;
        meter.bookUsage(answer, [&](BookingOutcome o) { outcome = o; });
        // The booking has to be finished first: some rows refer to its record, and the balance
        // must have settled at 500.
        QTRY_VERIFY_WITH_TIMEOUT(outcome, 20000);
        QCOMPARE(*outcome, BookingOutcome::Booked);
        const QString bookedPath = recordPath(uid, answer);
        QCOMPARE(m_admin.document(bookedPath)->value("tavixSpentCents").toDouble(), 42.0);
        QCOMPARE(m_admin.document("tokenUsage/" + uid)->value("currentBalance").toDouble(), 500.0);

        // lastRecord holds the path relative to the balance document, so this prefix is cut from
        // the full record paths before they are put in.
        const QString prefix = "tokenUsage/" + uid + "/";
        const QString freshPath = prefix + "chats/C/messages/NEW";
        // Replacing in the JSON text reaches document names and field values alike, wherever a
        // placeholder stands in the nested writes.
        const QString text = QString::fromUtf8(QJsonDocument(writes).toJson(QJsonDocument::Compact))
                                 .replace("{booked}", bookedPath.mid(prefix.size()))
                                 .replace("{new}", freshPath.mid(prefix.size()))
                                 .replace("{uid}", uid);
        bool done = false;
        std::optional<CloudError> error;
        // Sends the writes as they are, past BalanceMeter but as the signed-in user, so the
        // server's rules decide and not the app's own logic.
        m_backend->documents()->commit(QJsonDocument::fromJson(text.toUtf8()).array(), this,
                                       [&](const std::optional<CloudError> &e) {
                                           error = e;
                                           done = true;
                                       });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);

        const double balance =
            m_admin.document("tokenUsage/" + uid)->value("currentBalance").toDouble();
        if (allowed) {
            QVERIFY2(!error, qPrintable(error ? error->code + ": " + error->message : QString()));
            // The accepted row charges 0.7 cents, so 499.3 remain and the new record exists.
            QCOMPARE(balance, 500.0 - 0.7);
            QVERIFY(m_admin.document(freshPath));
            return;
        }
        QVERIFY(error);
        // The code matters: it shows that the rules refused the commit, and not a lost connection
        // or some other error.
        QCOMPARE(error->code, QStringLiteral("PERMISSION_DENIED"));
        // A commit is applied as a whole or not at all, so after a refusal no single write may
        // have left a trace: neither in the balances nor in the booked or new records.
        QCOMPARE(balance, 500.0);
        QCOMPARE(m_admin.document(bookedPath)->value("tavixSpentCents").toDouble(), 42.0);
        QVERIFY(!m_admin.document(freshPath));
        QVERIFY(!m_admin.document(prefix + "chats/C/messages/OTHER"));
        QCOMPARE(m_admin.document("tokenUsage/bob")->value("currentBalance").toDouble(), 900.0);
        QVERIFY(!m_admin.document("tokenUsage/bob/chats/C/messages/M"));
    }

    void rulesGuardOtherUsersAndPrices()
    {
        // The documents of both users are set up through m_admin, since the signed-in user may not
        // write them.
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("alice"));
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 500.0}}));
        QVERIFY(m_admin.setDocument("tokenUsage/bob", {{"currentBalance", 900.0}}));
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.0.0"}}));

        bool done = false;
        std::optional<CloudError> error;
        m_backend->getDocument("tokenUsage/bob", this,
                               [&](const std::optional<CloudError> &e, const DocumentSnapshot &) {
                                   error = e;
                                   done = true;
                               });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(error);
        QCOMPARE(error->code, QStringLiteral("PERMISSION_DENIED"));

        // fixture::set returns the error, so here, without a negation, a refusal is what passes.
        // The same holds for update() below.
        QVERIFY(fixture::set(*m_backend, "tokenUsage/bob/chats/C/messages/M", {{"cents", 1.0}}));
        QVERIFY(fixture::set(*m_backend, "settings/app", {{"version", "6.6.6"}}));
        // A user able to write a price of 0 could make further use free.
        QVERIFY(fixture::set(*m_backend, "aiModels/" + kPricing + "/openrouter/models/k/p",
                             {{"input", 0.0}}));
        // Raising one's own balance by a single cent must fail too.
        QVERIFY(update(*m_backend, "tokenUsage/" + uid, {{"currentBalance", 501.0}}));
        // A usage record is booked with its charge only (see meteringRulesRefuseBypasses).
        QVERIFY(fixture::set(*m_backend, "tokenUsage/" + uid + "/chats/C/messages/M",
                             {{"cents", 1.0}}));
        // Lowering it is for booking a usage record in the same commit only.
        QVERIFY(update(*m_backend, "tokenUsage/" + uid, {{"currentBalance", 499.0}}));

        // The flag is reset because it is still true from the read above; the wait would otherwise
        // end at once with the old error.
        done = false;
        m_backend->decrementField("tokenUsage/bob", "currentBalance", 5, this,
                                  [&](const std::optional<CloudError> &e) {
                                      error = e;
                                      done = true;
                                  });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(error);
        // Read through m_admin, as the signed-in user was just refused bob's document. Both values
        // must be what the test stored.
        QCOMPARE(m_admin.document("tokenUsage/bob")->value("currentBalance").toDouble(), 900.0);
        QCOMPARE(m_admin.document("settings/app")->value("version").toString(),
                 QStringLiteral("1.0.0"));
    }

    void listenersFollowAnotherClient()
    {
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("watcher"));
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 300.0}}));
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.0.0"}}));
        AccountController vm(m_backend.get(), QStringLiteral("1.0.0"));
        // Both conditions are awaited because the end of loading alone does not show that the
        // settings listener is attached.
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading() && vm.hasSettingsListener(), 20000);
        QCOMPARE(vm.currentBalance(), 300.0);
        QTRY_COMPARE_WITH_TIMEOUT(vm.version(), QStringLiteral("1.0.0"), 20000);
        QVERIFY(!vm.updateAvailable());

        // From here on m_admin plays the other client; the controller can learn of these changes
        // only through its listeners.
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"currentBalance", 250.5}}));
        QTRY_COMPARE_WITH_TIMEOUT(vm.currentBalance(), 250.5, 20000);
        QVERIFY(m_admin.setDocument("settings/app", {{"version", "1.1.0"}}));
        QTRY_VERIFY_WITH_TIMEOUT(vm.updateAvailable(), 20000);

        // Replaces the document with one that has no balance. Once a balance is known, the
        // listener must keep 250.5 and not fall back to zero.
        QVERIFY(m_admin.setDocument("tokenUsage/" + uid, {{"note", "no balance"}}));
        // Six polling intervals, enough for the document without a balance to have been seen.
        QTest::qWait(600);
        QCOMPARE(vm.currentBalance(), 250.5);
    }

    void disabledAppleUserIsSignedOut()
    {
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("apple-user"),
                                                  QStringLiteral("apple.com"));
        QVERIFY(!uid.isEmpty());
        // Makes sure the sign-in really carries the Apple provider, on which the session check
        // depends.
        QCOMPARE(m_backend->currentUser()->providers.first().providerId,
                 QStringLiteral("apple.com"));
        // The account is disabled after the sign-in, so the backend still holds a session that
        // looks valid. Asking the server is what reveals it.
        QVERIFY(m_admin.disableUser(uid));
        AccountController vm(m_backend.get(), QStringLiteral("1.0.0"));
        QTRY_VERIFY(!vm.isLoading());
        // Loading can end before the server has answered the check, so the sign-out gets its own,
        // longer wait.
        QTRY_COMPARE_WITH_TIMEOUT(vm.authenticationState(), AccountController::Unauthenticated,
                                  20000);
        QVERIFY(!m_backend->currentUser());
    }

    void googleUserIsNotChecked()
    {
        const QString uid = EmulatorAdmin::signIn(*m_backend, QStringLiteral("google-user"));
        // The account is disabled just as in the Apple test; only the provider differs, and the
        // user has to stay signed in.
        QVERIFY(m_admin.disableUser(uid));
        AccountController vm(m_backend.get(), QStringLiteral("1.0.0"));
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading(), 20000);
        // Three polling intervals for an unwanted sign-out to appear.
        QTest::qWait(300);
        QVERIFY(vm.isAuthenticated());
    }

    void sessionRestoreEndsWithoutKeychain()
    {
        // Headless there is no keychain: the kept session is simply not there, and the view
        // model still settles.
        {
            FirebaseBackend first(EmulatorAdmin::options(), true);
            // The spy is attached before the event loop runs, so the signal cannot be missed. The
            // new sign-in waits until the restore is over, so the two do not overlap.
            QSignalSpy restored(&first, &CloudBackend::sessionRestored);
            QVERIFY(restored.wait(30000));
            QVERIFY(!EmulatorAdmin::signIn(first, QStringLiteral("kept")).isEmpty());
            QTest::qWait(200); // let the keychain write fail
        }
        FirebaseBackend second(EmulatorAdmin::options(), true);
        // The restore is still going on when the constructor returns, so the controller below
        // starts in the middle of it and must finish loading whatever the result.
        QVERIFY(second.restoringSession());
        AccountController vm(&second, QStringLiteral("1.0.0"));
        QTRY_VERIFY_WITH_TIMEOUT(!second.restoringSession(), 30000);
        QTRY_VERIFY(!vm.isLoading());
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            return; // a desktop keychain may have kept it; both outcomes are fine there
        QVERIFY(!vm.isAuthenticated());
    }

private:
    // Stays the same through all tests. It sets and reads documents that the signed-in user may
    // not touch, which makes it the neutral witness for the rules.
    EmulatorAdmin m_admin;
    // Replaced in init() and released in cleanup(). Tests hand out the raw pointer, so nothing
    // given to a controller or meter may outlive the test.
    std::unique_ptr<FirebaseBackend> m_backend;
};

// googleSignInEndToEnd() opens a QWindow to present from, so the main function has to create a GUI
// application.
QTEST_MAIN(TestFirebaseBackend)
#include "tst_firebasebackend.moc"

/*
 * Books token usage through a BalanceMeter on a LocalBackend in a temporary folder and checks the
 * documents that result. A booking is priced from a price document, listed prices or defaults,
 * then markup and a web search fee are added. One record is written under user, chat and message,
 * and the balance drops by the same amount. bookUsage returns before the outcome is known, so
 * tests wait for bookingFinished or the callback before reading documents back. The concurrency
 * tests open the same folder from further threads.
 */
#include "account/BalanceMeter.h"
#include "account/LocalBackend.h"
#include "core/LanguageModelCatalog.h"
#include "support/BackendFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The meter gets this id in its constructor and pricePath puts it into the document path; the two
// must agree or a test's price document is not found.
const QString kPricing = QStringLiteral("PRICINGID0123456789X");

// key is the model name with "/" turned into "_", as in openai_gpt-4o, since a slash would split
// the path into another level.
QString pricePath(const QString &key)
{
    return QStringLiteral("aiModels/%1/openrouter/models/%2/price").arg(kPricing, key);
}

// Each call makes new message and chat ids, so two calls are two separate answers. To hand the
// same answer over again, reuse the returned object. payer is left unset, which charges whoever is
// signed in.
UsageBooking booking(qint64 prompt, qint64 completion, bool web = false,
                     const QString &model = QStringLiteral("openai/gpt-4o"))
{
    UsageBooking b;
    b.messageId = QUuid::createUuid();
    b.chatId = QUuid::createUuid();
    b.modelApiName = model;
    b.usedWebSearch = web;
    b.promptTokens = prompt;
    b.completionTokens = completion;
    return b;
}

// Where the meter stores the record of b: both ids in upper case without braces. b must have a
// chatId, because it is dereferenced here without a check.
QString recordPath(const QString &uid, const UsageBooking &b)
{
    return QStringLiteral("tokenUsage/%1/chats/%2/messages/%3")
        .arg(uid, b.chatId->toString(QUuid::WithoutBraces).toUpper(),
             b.messageId.toString(QUuid::WithoutBraces).toUpper());
}

// The spy is set up before the call so that the signal cannot be missed. The signal is expected
// for refused bookings too, and even then not before bookUsage has returned.
void bookAndWait(BalanceMeter &model, const UsageBooking &b)
{
    QSignalSpy finished(&model, &BalanceMeter::bookingFinished);
    model.bookUsage(b, {});
    QVERIFY(finished.isEmpty()); // returns before any pricing
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
}

// A missing document or field reads as 0 here, so tests about a missing balance look at the
// document itself instead.
double balanceOf(CloudBackend &backend, const QString &uid)
{
    return fixture::get(backend, QStringLiteral("tokenUsage/") + uid)
        .fields.value(QStringLiteral("currentBalance"))
        .toDouble();
}

// One client of the store on its own thread, booking as fast as it can.
class Client : public QThread {
public:
    Client(QString folder, QList<UsageBooking> bookings)
        : m_folder(std::move(folder)), m_bookings(std::move(bookings))
    {}
    // Written on the client's thread without a lock, so read it only after wait() has returned
    // true.
    int finished = 0;

protected:
    void run() override
    {
        // Built inside run() so that both objects belong to the new thread; the Client object
        // itself belongs to the thread that created it.
        LocalBackend backend(m_folder);
        BalanceMeter model(&backend, kPricing);
        QObject::connect(&model, &BalanceMeter::bookingFinished, [this] {
            // Counts bookings of any outcome, so refused or repeated ones also bring the loop to
            // its end.
            if (++finished == m_bookings.size())
                quit();
        });
        for (const UsageBooking &b : m_bookings)
            model.bookUsage(b, {});
        // The bookings complete in this event loop, and the last one ends it. With an empty list
        // nothing would call quit() and the thread would not finish.
        exec();
    }

private:
    QString m_folder;
    QList<UsageBooking> m_bookings;
};

} // namespace

class TestMetering : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        // Has to be set before the backend is created, as the new store takes its starting balance
        // from it: the 1000 cents that the tests subtract from.
        qputenv("TAVIX_LOCAL_BALANCE_CENTS", "1000");
        m_backend.reset(new LocalBackend(m_dir->path()));
        QVERIFY2(m_backend->isOpen(), qPrintable(m_backend->errorString()));
        m_model.reset(new BalanceMeter(m_backend.get(), kPricing));
        // Kept as a copy because some tests sign out and still need the user's paths afterwards.
        m_uid = m_backend->currentUser()->uid;
    }
    void cleanup()
    {
        // The meter was given a plain pointer to the backend, so it goes first.
        m_model.reset();
        m_backend.reset();
    }

    void chargeArithmetic_data()
    {
        QTest::addColumn<qint64>("prompt");
        QTest::addColumn<qint64>("completion");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("output");
        QTest::addColumn<double>("markup");
        QTest::addColumn<bool>("web");
        QTest::addColumn<double>("cents");
        QTest::addColumn<double>("spent");
        // Prices are cents per million tokens: 1000 * 250 / 1e6 = 0.25 and 500 * 1000 / 1e6 = 0.5
        // make 0.75. The markup of 20 percent gives 0.9, and the web search fee of 2 cents comes
        // on top, not marked up itself: 2.9.
        QTest::newRow("worked example")
            << qint64(1000) << qint64(500) << 250.0 << 1000.0 << 20.0 << true << 0.75 << 2.9;
        QTest::newRow("web fee on a tenth of a cent")
            << qint64(400) << qint64(0) << 250.0 << 1000.0 << 0.0 << true << 0.1 << 2.1;
        QTest::newRow("plain cost without markup") << qint64(2000000) << qint64(1000000) << 500.0
                                                   << 1500.0 << 0.0 << false << 2500.0 << 2500.0;
        // 1000 * 1000 / 1e6 = 1 cent, and a markup of 50 percent makes it 1.5.
        QTest::newRow("only completion")
            << qint64(0) << qint64(1000) << 250.0 << 1000.0 << 50.0 << false << 1.0 << 1.5;
    }
    void chargeArithmetic()
    {
        QFETCH(qint64, prompt);
        QFETCH(qint64, completion);
        QFETCH(double, input);
        QFETCH(double, output);
        QFETCH(double, markup);
        QFETCH(bool, web);
        QFETCH(double, cents);
        QFETCH(double, spent);
        const auto c = BalanceMeter::charge(prompt, completion, {input, output}, markup, web);
        QVERIFY(c);
        // The parts are compared with the formula worked out again here, the two totals with fixed
        // numbers from the row. QCOMPARE allows doubles a tiny relative difference, so rounding in
        // the last digits does not fail it.
        QCOMPARE(c->tokenUsage, prompt + completion);
        QCOMPARE(c->promptTokensCents, prompt * input / 1e6);
        QCOMPARE(c->completionTokensCents, completion * output / 1e6);
        QCOMPARE(c->cents, cents);
        QCOMPARE(c->tavixSpentCents, spent);
    }

    void unchargeableCountsAreRefused_data()
    {
        QTest::addColumn<qint64>("prompt");
        QTest::addColumn<qint64>("completion");
        QTest::newRow("nothing") << qint64(0) << qint64(0);
        // The sum is a plausible 500, so each count has to be checked by itself and not just the
        // total.
        QTest::newRow("negative prompt") << qint64(-500) << qint64(1000);
        QTest::newRow("negative completion") << qint64(1000) << qint64(-1);
        // The largest qint64 plus 1 does not fit, so the overflow has to be noticed before the
        // counts are added.
        QTest::newRow("overflowing sum") << std::numeric_limits<qint64>::max() << qint64(1);
    }
    void unchargeableCountsAreRefused()
    {
        QFETCH(qint64, prompt);
        QFETCH(qint64, completion);
        QVERIFY(!BalanceMeter::charge(prompt, completion, {}, 0, true));
        // The same counts through the whole booking: the balance stays at 1000, so not even the
        // web search fee is taken.
        bookAndWait(*m_model, booking(prompt, completion, true));
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0);
    }

    void bookingUsesBackendPricesAndMarkup_data()
    {
        QTest::addColumn<QVariantMap>("price"); // empty: no pricing document
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("web");
        QTest::addColumn<double>("spent");
        const QVariantMap noPrice;
        const QVariantMap markup20{{"increasePercentage", qint64(20)}, {"version", "1.0.0"}};
        const QVariantMap noMarkup{{"version", "1.0.0"}};
        // 1000 prompt and 500 completion tokens throughout.
        QTest::newRow("defaults, markup, web search")
            << noPrice << markup20 << "openai/gpt-4o" << true << 2.9;
        // A missing increasePercentage counts as no markup: 0.75 + 2 = 2.75.
        QTest::newRow("settings without increasePercentage")
            << noPrice << noMarkup << "openai/gpt-4o" << true << 2.75;
        // 1000 * 1000 / 1e6 + 500 * 4000 / 1e6 = 1 + 2 = 3. One price is a double and the other an
        // integer; both must be accepted.
        QTest::newRow("pricing document, key with underscore")
            << QVariantMap{{"input", 1000.0}, {"output", qint64(4000)}} << noMarkup
            << "openai/gpt-4o" << false << 3.0;
        // The input price is used for 1 cent, while the text in output falls back to the default
        // 1000 for 0.5 cents: 1.5 together.
        QTest::newRow("pricing fields missing fall back one by one")
            << QVariantMap{{"input", 1000.0}, {"output", "lots"}} << noMarkup << "openai/gpt-4o"
            << false << 1.5;
        QTest::newRow("price under another model's key is not used")
            << QVariantMap{{"input", 1000.0}, {"output", 4000.0}} << noMarkup << "openai/o1"
            << false << 0.75;
    }
    void bookingUsesBackendPricesAndMarkup()
    {
        QFETCH(QVariantMap, price);
        QFETCH(QVariantMap, settings);
        QFETCH(QString, model);
        QFETCH(bool, web);
        QFETCH(double, spent);
        QVERIFY(!fixture::set(*m_backend, QLatin1String(LocalBackend::settingsPath), settings));
        // The key is the same in each row, whatever the model; the row with openai/o1 depends on
        // that mismatch.
        if (!price.isEmpty())
            QVERIFY(!fixture::set(*m_backend, pricePath("openai_gpt-4o"), price));
        const UsageBooking b = booking(1000, 500, web, model);
        bookAndWait(*m_model, b);

        const DocumentSnapshot record = fixture::get(*m_backend, recordPath(m_uid, b));
        QVERIFY(record.exists);
        QCOMPARE(record.fields.value("tokenUsage"), QVariant(qint64(1500)));
        QCOMPARE(record.fields.value("promptTokens"), QVariant(qint64(1000)));
        QCOMPARE(record.fields.value("completionTokens"), QVariant(qint64(500)));
        QCOMPARE(record.fields.value("tavixSpentCents").toDouble(), spent);
        // cents is the bare token cost; markup and search fee show up only in tavixSpentCents.
        QCOMPARE(record.fields.value("cents").toDouble(),
                 record.fields.value("promptTokensCents").toDouble() +
                     record.fields.value("completionTokensCents").toDouble());
        // The seven fields read above are the whole record, so a field added to it must be added
        // here too.
        QCOMPARE(record.fields.size(), 7);
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - spent);
    }

    // Where no price document names a model, the prices its server lists stand in for the
    // defaults, search fee included; a document still wins.
    void listPricesStandInForMissingDocuments()
    {
        LanguageModelCatalog catalog;
        LanguageModel claude;
        claude.id = claude.apiName = QStringLiteral("anthropic/claude-sonnet-4");
        claude.pricing = {true, 300, 1500, 0, 0, 1};
        LanguageModel gpt;
        gpt.id = gpt.apiName = QStringLiteral("openai/gpt-4o");
        // Differs from the price document below on purpose: these prices would give 0.75 cents,
        // the document gives 3.
        gpt.pricing = {true, 250, 1000, 0, 0, 0};
        catalog.setListedModels({claude, gpt}, QDateTime::currentDateTimeUtc());
        m_model->setLanguageModels(&catalog);
        // Settings without increasePercentage keep markup out of the sums below.
        QVERIFY(!fixture::set(*m_backend, QLatin1String(LocalBackend::settingsPath),
                              QVariantMap{{"version", "1.0.0"}}));
        QVERIFY(!fixture::set(*m_backend, pricePath("openai_gpt-4o"),
                              QVariantMap{{"input", 1000.0}, {"output", 4000.0}}));

        // The catalog knows the model without ":online", so the suffix must not get in the way of
        // finding its prices.
        const UsageBooking listed = booking(1000, 500, true, claude.apiName + ":online");
        bookAndWait(*m_model, listed);
        // 0.3 + 0.75 cents of tokens and the listed search fee of 1 cent.
        QCOMPARE(fixture::get(*m_backend, recordPath(m_uid, listed))
                     .fields.value("tavixSpentCents")
                     .toDouble(),
                 2.05);
        const UsageBooking documented = booking(1000, 500, false, gpt.apiName);
        bookAndWait(*m_model, documented);
        QCOMPARE(fixture::get(*m_backend, recordPath(m_uid, documented))
                     .fields.value("tavixSpentCents")
                     .toDouble(),
                 3.0);
    }

    void missingBalanceIsLeftAlone_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<QVariantMap>("fields");
        QTest::newRow("no balance document") << false << QVariantMap{};
        QTest::newRow("no currentBalance field") << true << QVariantMap{{"other", 1.0}};
        QTest::newRow("currentBalance is text") << true << QVariantMap{{"currentBalance", "900"}};
    }
    void missingBalanceIsLeftAlone()
    {
        QFETCH(bool, document);
        QFETCH(QVariantMap, fields);
        m_backend.reset();
        m_model.reset();
        // Replaces the store from init with one that has no balance. The user must stay the same,
        // since m_uid from init is used for the paths below.
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, std::nullopt).isEmpty());
        m_backend.reset(new LocalBackend(m_dir->path()));
        m_model.reset(new BalanceMeter(m_backend.get(), kPricing));
        const QString balancePath = QStringLiteral("tokenUsage/") + m_uid;
        if (document)
            QVERIFY(!fixture::set(*m_backend, balancePath, fields));

        const UsageBooking b = booking(1000, 500, true);
        bookAndWait(*m_model, b);
        // The usage is still recorded; only the balance is neither created nor repaired.
        QVERIFY(fixture::get(*m_backend, recordPath(m_uid, b)).exists);
        const DocumentSnapshot balance = fixture::get(*m_backend, balancePath);
        QCOMPARE(balance.exists, document);
        QCOMPARE(balance.fields, fields);
    }

    // An answer handed over again (after a crash, say) is charged once: the first record
    // stays, the balance drops once.
    void bookingTwiceChargesOnce()
    {
        UsageBooking b = booking(1000, 500);
        QList<BookingOutcome> outcomes;
        const auto done = [&](BookingOutcome o) { outcomes.append(o); };
        m_model->bookUsage(b, done);
        // The first booking has to finish before the second is handed over, so that it is clear
        // which one counts.
        QTRY_COMPARE(outcomes.size(), 1);
        // Same ids with other counts: 4000 prompt tokens would cost 1 cent instead of 0.75, so an
        // overwritten record or a second charge would show.
        b.promptTokens = 4000;
        b.completionTokens = 0;
        m_model->bookUsage(b, done);
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes,
                 (QList<BookingOutcome>{BookingOutcome::Booked, BookingOutcome::AlreadyBooked}));
        const DocumentSnapshot record = fixture::get(*m_backend, recordPath(m_uid, b));
        QCOMPARE(record.fields.value("tokenUsage"), QVariant(qint64(1500)));
        QCOMPARE(record.fields.value("completionTokens"), QVariant(qint64(500)));
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - 0.75);
    }

    void outcomesTellWhatHappened()
    {
        QList<BookingOutcome> outcomes;
        const auto done = [&](BookingOutcome o) { outcomes.append(o); };
        // Nothing to charge and no chat to file it under are both final outcomes, unlike the
        // Failed further down.
        m_model->bookUsage(booking(0, 0), done);
        UsageBooking noChat = booking(10, 10);
        noChat.chatId.reset();
        m_model->bookUsage(noChat, done);
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes, (QList<BookingOutcome>{BookingOutcome::NothingToBook,
                                                  BookingOutcome::NothingToBook}));
        bool signedOut = false;
        m_backend->signOut(this, [&](const std::optional<CloudError> &e) { signedOut = !e; });
        QTRY_VERIFY(signedOut);
        m_model->bookUsage(booking(10, 10), done);
        QTRY_COMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes.last(), BookingOutcome::Failed); // may be handed over again later
    }

    // An answer handed over after its run (a later start or sign-in) is charged to who asked
    // for it alone: while someone else is signed in it waits.
    void anAnswerHandedOverAgainChargesOnlyWhoAskedForIt()
    {
        QList<BookingOutcome> outcomes;
        const auto done = [&](BookingOutcome o) { outcomes.append(o); };
        UsageBooking b = booking(1000, 500);
        b.payer = QStringLiteral("someone-else");
        m_model->bookUsage(b, done);
        QTRY_COMPARE(outcomes.size(), 1);
        // Failed rather than NothingToBook, so the answer can be handed over again once its payer
        // is signed in.
        QCOMPARE(outcomes.last(), BookingOutcome::Failed);
        QVERIFY(!fixture::get(*m_backend, recordPath(m_uid, b)).exists);
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0);

        b.payer = m_uid;
        // payer() names the signed-in user by the same uid that a booking's payer is matched
        // against.
        QCOMPARE(m_model->payer(), m_uid);
        m_model->bookUsage(b, done);
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes.last(), BookingOutcome::Booked);
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - 0.75);
    }

    // The user signed in when the answer is handed over pays, even when they sign out before
    // its pricing is done.
    void signingOutRightAfterHandingOverStillCharges()
    {
        const UsageBooking b = booking(1000, 500);
        QSignalSpy finished(m_model.get(), &BalanceMeter::bookingFinished);
        // The user has to be noted during this call: the sign-out below starts before the booking
        // has finished.
        m_model->bookUsage(b, {});
        bool signedOut = false;
        m_backend->signOut(this, [&](const std::optional<CloudError> &e) { signedOut = !e; });
        QTRY_VERIFY(signedOut);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(fixture::get(*m_backend, recordPath(m_uid, b)).exists);
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - 0.75);
    }

    void nothingIsBookedWithoutUserOrChat()
    {
        UsageBooking noChat = booking(1000, 500);
        noChat.chatId.reset();
        bookAndWait(*m_model, noChat);
        // Only the balance can be checked here, as a record path needs a chat id.
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0);

        bool signedOut = false;
        m_backend->signOut(this, [&](const std::optional<CloudError> &e) { signedOut = !e; });
        QTRY_VERIFY(signedOut);
        const UsageBooking b = booking(1000, 500);
        bookAndWait(*m_model, b);
        QVERIFY(!fixture::get(*m_backend, recordPath(m_uid, b)).exists);
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0);
    }

    // Two clients of the store on their own threads, 25 bookings each, all at once: the
    // balance drops by exactly their sum.
    void concurrentBookingsLoseNothing()
    {
        QList<UsageBooking> first, second;
        double sum = 0;
        for (int i = 1; i <= 50; ++i) {
            // i cents each at the default 250 per million prompt tokens.
            (i % 2 ? first : second).append(booking(qint64(i) * 4000, 0));
            sum += i;
        }
        Client a(m_dir->path(), first), b(m_dir->path(), second);
        a.start();
        b.start();
        QVERIFY(a.wait(60000));
        QVERIFY(b.wait(60000));
        QCOMPARE(a.finished + b.finished, 50);
        // The sum of 1 to 50 is 1275, so the balance ends at -275: it may fall below zero, and
        // stopping at zero would fail here.
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - sum);
        int records = 0;
        for (const auto &list : {first, second})
            for (const UsageBooking &bk : list)
                records += fixture::get(*m_backend, recordPath(m_uid, bk)).exists;
        QCOMPARE(records, 50);
    }

    // Two clients handed the same answers at once charge each of them once.
    void sameAnswersFromTwoClientsChargeOnce()
    {
        QList<UsageBooking> bookings;
        double sum = 0;
        for (int i = 1; i <= 20; ++i) {
            bookings.append(booking(qint64(i) * 4000, 0));
            sum += i;
        }
        // Both clients get copies of one list with the same message ids, so each answer is handed
        // over twice.
        Client a(m_dir->path(), bookings), b(m_dir->path(), bookings);
        a.start();
        b.start();
        QVERIFY(a.wait(60000));
        QVERIFY(b.wait(60000));
        // 1 to 20 add up to 210, which leaves 790; charging both clients would leave 580.
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - sum);
        for (const UsageBooking &bk : bookings)
            QCOMPARE(fixture::get(*m_backend, recordPath(m_uid, bk))
                         .fields.value("tokenUsage")
                         .toLongLong(),
                     bk.promptTokens);
    }

    void hostilePathsAreRefused()
    {
        UsageBooking b = booking(1000, 500, false, QStringLiteral("../../settings/x"));
        bookAndWait(*m_model, b); // "/" becomes "_": still one key, default prices
        QCOMPARE(balanceOf(*m_backend, m_uid), 1000.0 - 0.75);
        // A path part that contains a slash, is ".." or is empty gives no path at all, rather than
        // a path to some other document.
        QVERIFY(!documentPath({QStringLiteral("tokenUsage"), QStringLiteral("a/b")}));
        QVERIFY(!documentPath({QStringLiteral("tokenUsage"), QStringLiteral("..")}));
        QVERIFY(!documentPath({QStringLiteral("tokenUsage"), QString()}));
    }

private:
    // The order matters: members are destroyed from the last to the first, so the meter goes
    // before its backend and the backend before the folder it works in.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BalanceMeter> m_model;
    QString m_uid;
};

QTEST_GUILESS_MAIN(TestMetering)
#include "tst_metering.moc"

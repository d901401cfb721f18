/*
 * Runs a file-backed local account through real bookings and checks the stored records, the
 * balance, the usage totals and the CSV text. Every test starts with a new temporary folder,
 * backend and meter, so nothing booked in one test or data row reaches the next. Bookings go in
 * through the meter, while results are read back from the backend's documents or through a
 * UsageHistory on the same backend. Amounts are in cents on the way in and in dollars in the
 * displayed texts and the CSV. A history lists new bookings after refresh(), so the tests that
 * read its rows book first and refresh afterwards.
 */
#include "account/BalanceMeter.h"
#include "account/LocalBackend.h"
#include "account/UsageHistory.h"
#include "support/BackendFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
const QString kPricing = QStringLiteral("PRICINGID0123456789X");

// Each call makes a new message id, so two calls are two separate charges even with equal
// arguments; to test a repeat, hand over the same object twice. The default chat id is also made
// anew on each call, so pass one to put several requests in the same chat.
UsageBooking booking(qint64 prompt, qint64 completion, const QString &model,
                     std::optional<double> reportedCents, const QUuid &chat = QUuid::createUuid())
{
    UsageBooking b;
    b.messageId = QUuid::createUuid();
    b.chatId = chat;
    b.modelApiName = model;
    b.promptTokens = prompt;
    b.completionTokens = completion;
    b.reportedCents = reportedCents;
    return b;
}

// Record paths and the chat title lookup both use ids in this form, upper case and without braces.
// QUuid writes lower case by default, so a plain toString() would not match.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

// What the local account books, what it shows of it and what it exports.
class TestUsageHistory : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BalanceMeter> m_meter;

    // Turns the meter's callback into a return value by running the event loop until the outcome
    // arrives or 20 seconds pass. On a timeout the test is already marked as failed and the caller
    // gets Failed.
    BookingOutcome book(const UsageBooking &b)
    {
        std::optional<BookingOutcome> outcome;
        m_meter->bookUsage(b, [&](BookingOutcome o) { outcome = o; });
        // The macro leaves its enclosing function with a bare return when it fails, which does not
        // compile in a function that returns a value; the void lambda gives it one to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000); }();
        return outcome.value_or(BookingOutcome::Failed);
    }
    double balance()
    {
        return fixture::get(*m_backend, "tokenUsage/" + m_backend->localUid())
            .fields.value("currentBalance")
            .toDouble();
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. The account
    // starts with 1000 cents, the figure behind every expected balance below.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(LocalBackend::writeFixture(m_dir->path(), true, 1000).isEmpty());
        m_backend = std::make_unique<LocalBackend>(m_dir->path());
        // With a percentage of zero, the expected costs are the plain token prices, such as 0.75
        // cents, with nothing added.
        QVERIFY(!fixture::set(*m_backend, QLatin1String(LocalBackend::settingsPath),
                              {{"increasePercentage", qint64(0)}}));
        m_meter = std::make_unique<BalanceMeter>(m_backend.get(), kPricing);
    }
    // The meter holds a raw pointer to the backend, so it goes first. The folder stays until the
    // next init() replaces it, after the backend using it is gone.
    void cleanup()
    {
        m_meter.reset();
        m_backend.reset();
    }

    // The server's figure when it gave one (the search fee is in it), else the prices.
    void localBackendBooksTheReportedCost_data()
    {
        QTest::addColumn<std::optional<double>>("reported");
        QTest::addColumn<bool>("web");
        QTest::addColumn<double>("spent");
        // 1000 prompt and 500 completion tokens at 250 and 1000 cents per million: 0.75.
        QTest::newRow("no reported cost: catalog prices")
            << std::optional<double>() << false << 0.75;
        // 0.75 for the tokens plus a fee of 2 cents.
        QTest::newRow("no reported cost, web search: plus the fee")
            << std::optional<double>() << true << 2.75;
        QTest::newRow("reported cost") << std::optional<double>(0.042) << false << 0.042;
        QTest::newRow("reported cost holds the search")
            << std::optional<double>(1.3) << true << 1.3;
        // A reported zero differs from no report: it books 0, not the catalog's 0.75.
        QTest::newRow("a free model") << std::optional<double>(0.0) << false << 0.0;
    }
    void localBackendBooksTheReportedCost()
    {
        QFETCH(std::optional<double>, reported);
        QFETCH(bool, web);
        QFETCH(double, spent);
        UsageBooking b = booking(1000, 500, "openai/gpt-4o", reported);
        b.usedWebSearch = web;
        QCOMPARE(book(b), BookingOutcome::Booked);
        const QString path = QStringLiteral("tokenUsage/%1/chats/%2/messages/%3")
                                 .arg(m_backend->localUid(), upper(*b.chatId), upper(b.messageId));
        const DocumentSnapshot record = fixture::get(*m_backend, path);
        QCOMPARE(record.fields.value("tavixSpentCents").toDouble(), spent);
        // The exact count makes this fail when a field is added to the record or dropped from it.
        QCOMPARE(record.fields.size(), 7);
        // The two parts must add up to the whole for reported costs too. From catalog prices they
        // are 0.25 for the prompt and 0.5 for the completion.
        QCOMPARE(record.fields.value("cents").toDouble(),
                 record.fields.value("promptTokensCents").toDouble() +
                     record.fields.value("completionTokensCents").toDouble());
        QCOMPARE(balance(), 1000.0 - spent);
        // Booked once, however often it is handed over.
        QCOMPARE(book(b), BookingOutcome::AlreadyBooked);
        QCOMPARE(balance(), 1000.0 - spent);
    }

    void historyListsRequestsWithTotals()
    {
        UsageHistory history(m_backend.get());
        const QUuid chatA = QUuid::createUuid();
        const QUuid chatB = QUuid::createUuid();
        // Knows only chatA; the null string for any other id makes the history show "(deleted
        // chat)".
        history.setChatTitleLookup([&](const QString &id) {
            return id == upper(chatA) ? QStringLiteral("Magnets, explained") : QString();
        });
        QCOMPARE(book(booking(1000, 500, "openai/gpt-4o", std::nullopt, chatA)),
                 BookingOutcome::Booked);
        QCOMPARE(book(booking(100, 50, "llama-3.2-3b", 0.5, chatA)), BookingOutcome::Booked);
        QCOMPARE(book(booking(200, 100, "llama-3.2-3b", 0.3, chatB)), BookingOutcome::Booked);
        history.refresh();

        QCOMPARE(history.rowCount(), 3);
        // 0.75 + 0.5 + 0.3 = 1.55 cents, shown as dollars.
        QCOMPARE(history.totalText(), QStringLiteral("$0.0155"));
        const QVariantList days = history.perDay();
        QCOMPARE(days.size(), 1);
        QCOMPARE(days[0].toMap().value("requests").toInt(), 3);
        QCOMPARE(days[0].toMap().value("label").toString(),
                 QDate::currentDate().toString("yyyy-MM-dd"));
        const QVariantList models = history.perModel();
        // Sorting goes by cost, not tokens: the two llama requests cost 0.8 cents with 450 tokens,
        // ahead of 0.75 cents for 1500 tokens.
        QCOMPARE(models.size(), 2);
        // The most expensive first.
        QCOMPARE(models[0].toMap().value("label").toString(), QStringLiteral("llama-3.2-3b"));
        QCOMPARE(models[0].toMap().value("requests").toInt(), 2);
        QCOMPARE(models[0].toMap().value("cost").toString(), QStringLiteral("$0.0080"));
        QCOMPARE(models[1].toMap().value("label").toString(), QStringLiteral("openai/gpt-4o"));
        QCOMPARE(models[1].toMap().value("cost").toString(), QStringLiteral("$0.0075"));

        // A set, because two of the three rows share chatA and the row order is not under test
        // here.
        QSet<QString> chats;
        for (int row = 0; row < history.rowCount(); ++row)
            chats.insert(history.data(history.index(row), UsageHistory::ChatRole).toString());
        QCOMPARE(chats, (QSet<QString>{"Magnets, explained", "(deleted chat)"}));
    }

    void csvQuotesWhatNeedsQuoting()
    {
        UsageHistory::Entry e;
        e.bookedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 30), Qt::UTC);
        e.chatId = "C1";
        e.chatTitle = "Say \"hi\", then\nleave";
        e.model = "openai/gpt-4o";
        e.promptTokens = 1000;
        e.completionTokens = 500;
        e.cents = 0.75;
        UsageHistory::Entry plain = e;
        plain.chatTitle = "Plain";
        // An invalid time must give an empty first cell, not drop the column.
        plain.bookedAt = {};
        const QString csv = UsageHistory::csv({e, plain});
        // Quotes inside a quoted cell are doubled, and a line break in a title stays a bare \n
        // while rows end in \r\n. The cost is 0.75 cents divided by 100, with six decimals.
        QCOMPARE(csv, QStringLiteral(
                          "date,chat,chat id,model,prompt tokens,completion tokens,tokens,cost "
                          "(USD)\r\n"
                          "2026-03-01T12:30:00Z,\"Say \"\"hi\"\", then\nleave\",C1,openai/gpt-4o,"
                          "1000,500,1500,0.007500\r\n"
                          ",Plain,C1,openai/gpt-4o,1000,500,1500,0.007500\r\n"));
    }

    // Titles a model wrote, and other outside texts, never run in a spreadsheet.
    void csvWritesFormulasAsText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cell");
        // The apostrophe goes in before quoting, so it lands inside the quotes. The second raw
        // string needs the x delimiter because its text contains a parenthesis followed by a
        // quote.
        QTest::newRow("=") << R"(=HYPERLINK("http://x.example","Open"))"
                           << R"x("'=HYPERLINK(""http://x.example"",""Open"")")x";
        QTest::newRow("+") << "+1+2"
                           << "'+1+2";
        QTest::newRow("-") << "-2+3"
                           << "'-2+3";
        QTest::newRow("@") << "@SUM(A1)"
                           << "'@SUM(A1)";
        QTest::newRow("tab") << "\t=1"
                             << "'\t=1";
        QTest::newRow("carriage return") << "\r=1"
                                         << "\"'\r=1\"";
        // Only the first character decides, so this cell stays as it is.
        QTest::newRow("later =") << "a=b"
                                 << "a=b";
    }
    void csvWritesFormulasAsText()
    {
        QFETCH(QString, title);
        QFETCH(QString, cell);
        UsageHistory::Entry e;
        e.chatId = "C1";
        e.chatTitle = title;
        e.model = "=cmd|' /C calc'!A0";
        e.cents = -1; // a figure of ours keeps its sign
        // Splitting on the full \r\n keeps the title with a lone \r in one piece. Index 0 is the
        // header and index 1 the entry, which starts with a comma because it has no date.
        const QStringList lines = UsageHistory::csv({e}).split("\r\n");
        QCOMPARE(lines.value(1), "," + cell + ",C1,'=cmd|' /C calc'!A0,0,0,0,-0.010000");
    }

    void exportWritesTheFile()
    {
        UsageHistory history(m_backend.get());
        QCOMPARE(book(booking(1000, 500, "openai/gpt-4o", std::nullopt)), BookingOutcome::Booked);
        history.refresh();
        const QString file = m_dir->filePath("usage.csv");
        QCOMPARE(history.exportCsv(file), QStringLiteral("Saved 1 requests to ") + file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is opened without text mode, so the \r\n row ends are compared as written.
        QCOMPARE(QString::fromUtf8(f.readAll()), UsageHistory::csv(history.entries()));
        QVERIFY(
            history.exportCsv(m_dir->filePath("no/such/dir/x.csv")).startsWith("Could not write"));
    }

    // The balance is the budget less what was spent.
    void budgetSetsTheBalance()
    {
        UsageHistory history(m_backend.get());
        QCOMPARE(book(booking(1000, 500, "openai/gpt-4o", 250.0)), BookingOutcome::Booked);
        QCOMPARE(balance(), 750.0);
        QCOMPARE(history.budgetText(), QStringLiteral("10.00"));
        // An empty string means the budget was accepted. The new balance is 2500 - 250 = 2250
        // cents; the earlier spending still counts.
        QCOMPARE(history.setBudget("$25"), QString());
        QCOMPARE(balance(), 2250.0);
        QCOMPARE(history.budgetText(), QStringLiteral("25.00"));
        // A budget below what was spent is allowed and leaves a negative balance: 150 - 250 =
        // -100.
        QCOMPARE(history.setBudget("1.5"), QString());
        QCOMPARE(balance(), -100.0);
        // Rejected input returns a message and must leave the balance untouched. "nan" and "inf"
        // are here because number parsers can accept them as doubles.
        for (const char *bad : {"", "lots", "-3", "nan", "inf"}) {
            QVERIFY2(!history.setBudget(bad).isEmpty(), qPrintable(bad));
            QCOMPARE(balance(), -100.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestUsageHistory)
#include "tst_usagehistory.moc"

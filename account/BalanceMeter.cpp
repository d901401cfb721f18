/*
 * Turns the token counts of a finished answer into a charge on the user's balance. bookUsage
 * settles who pays and queues the work to this object's thread, where book checks the booking and
 * chargeUser gathers prices and markup, computes the charge and has the backend write it. The
 * outcome goes to the done callback first and to bookingFinished after it. Answers from the
 * backend may come late, so the lambdas copy what they need and the backend pointer is tested
 * again before the charge is written.
 */
#include "account/BalanceMeter.h"

#include "account/FirestoreValue.h"
#include "core/AppInfo.h"

#include <QDateTime>
#include <QMetaObject>
#include <QThread>

namespace {
QString upperId(const QUuid &id)
{
    // These ids become document names, so their spelling must not vary: another spelling could
    // name a new record and charge the same answer twice.
    return id.toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

QVariantMap UsageCharge::record() const
{
    return {
        {QStringLiteral("tokenUsage"), tokenUsage},
        {QStringLiteral("cents"), cents},
        {QStringLiteral("tavixSpentCents"), tavixSpentCents},
        {QStringLiteral("promptTokens"), promptTokens},
        {QStringLiteral("promptTokensCents"), promptTokensCents},
        {QStringLiteral("completionTokens"), completionTokens},
        {QStringLiteral("completionTokensCents"), completionTokensCents},
    };
}

void UsageCharge::useReportedCost(double reportedCents, double increasePercentage)
{
    // The ratio needs a priced cost above zero. With 1 cent for the prompt and 3 for the
    // completion, 8 reported cents give a scale of 2 and a split of 2 and 6.
    if (cents > 0) {
        const double scale = reportedCents / cents;
        promptTokensCents *= scale;
        completionTokensCents *= scale;
    } else {
        // There is no ratio to follow here, so the whole amount goes to the completion and the two
        // parts still add up to cents.
        promptTokensCents = 0;
        completionTokensCents = reportedCents;
    }
    cents = reportedCents;
    // Computed anew instead of scaled, which drops a search fee added by charge(). With 8 reported
    // cents and a markup of 50 the user pays 12.
    tavixSpentCents = (increasePercentage / 100.0 + 1.0) * cents;
}

QVariantMap BalanceMeter::details(const UsageBooking &booking, qint64 bookedAtMs)
{
    return {
        {QStringLiteral("chatId"), booking.chatId ? upperId(*booking.chatId) : QString()},
        {QStringLiteral("model"), booking.modelApiName},
        {QStringLiteral("bookedAt"), bookedAtMs},
        {QStringLiteral("costFrom"),
         booking.reportedCents ? QStringLiteral("server") : QStringLiteral("prices")},
    };
}

std::optional<QString> BalanceMeter::detailsPath(const QString &uid, const QUuid &messageId)
{
    // The message id is spelled as in the usage record's path, so a record and its details can be
    // matched.
    return documentPath(
        {QStringLiteral("usageDetails"), uid, QStringLiteral("requests"), upperId(messageId)});
}

// An empty pricingId stands for the one configured in AppInfo.
BalanceMeter::BalanceMeter(CloudBackend *backend, QString pricingId, QObject *parent)
    : QObject(parent), m_backend(backend),
      m_pricingId(pricingId.isEmpty() ? QString::fromUtf8(AppInfo::pricingId)
                                      : std::move(pricingId))
{}

QString BalanceMeter::modelKey(const QString &modelName)
{
    QString key = modelName;
    // A slash would split the name into two path segments, so vendor/model becomes vendor_model.
    return key.replace(QLatin1Char('/'), QLatin1Char('_'));
}

std::optional<UsageCharge> BalanceMeter::charge(qint64 promptTokens, qint64 completionTokens,
                                                const ModelPrices &prices,
                                                double increasePercentage, bool usedWebSearch,
                                                double searchFeeCents)
{
    UsageCharge c;
    // A negative count would credit the balance, an overflowing sum is no count at all.
    if (promptTokens < 0 || completionTokens < 0 ||
        __builtin_add_overflow(promptTokens, completionTokens, &c.tokenUsage) || c.tokenUsage <= 0)
        return std::nullopt;
    c.promptTokens = promptTokens;
    c.completionTokens = completionTokens;
    // Prices are per million tokens: 2000 prompt tokens at 250 cost 0.5 cents and 500 completion
    // tokens at 1000 cost another 0.5, so cents is 1.
    c.promptTokensCents = double(promptTokens) * prices.input / 1000000.0;
    c.completionTokensCents = double(completionTokens) * prices.output / 1000000.0;
    c.cents = c.promptTokensCents + c.completionTokensCents;
    c.tavixSpentCents = (increasePercentage / 100.0 + 1.0) * c.cents;
    // The fee is added after the markup and stays out of cents: 1 cent with a markup of 20 is 1.2,
    // and with a fee of 2 the user pays 3.2.
    if (usedWebSearch)
        c.tavixSpentCents += searchFeeCents;
    // A broken price document must not turn the balance into NaN.
    if (!qIsFinite(c.tavixSpentCents))
        return std::nullopt;
    return c;
}

void BalanceMeter::bookUsage(const UsageBooking &booking, Done done)
{
    // Whoever is signed in when the answer is handed over pays for it, even if they sign
    // out before the pricing is done.
    std::optional<QString> uid;
    // On another thread the backend is not asked; uid stays unset and book() looks up the payer
    // once it runs on this thread.
    if (QThread::currentThread() == thread()) {
        if (const QString who = payer(); !who.isEmpty())
            uid = who;
    }
    // Queued even on the same thread, so done cannot run before this call has returned.
    QMetaObject::invokeMethod(
        this, [this, booking, uid, done] { book(booking, uid, done); }, Qt::QueuedConnection);
}

QString BalanceMeter::payer() const
{
    const std::optional<CloudUser> user = m_backend ? m_backend->currentUser() : std::nullopt;
    // Empty stands for nobody signed in as well as for a missing backend.
    return user ? user->uid : QString();
}

void BalanceMeter::book(const UsageBooking &booking, const std::optional<QString> &uid,
                        const Done &done)
{
    const QUuid messageId = booking.messageId;
    auto finish = [this, messageId, done](BookingOutcome outcome) {
        if (done)
            done(outcome);
        emit bookingFinished(messageId);
    };
    // The counts are tested as in charge(), but before any price is requested; total serves only
    // this test. The chat id is required because chargeUser dereferences it for the record's path.
    qint64 total = 0;
    if (booking.promptTokens < 0 || booking.completionTokens < 0 ||
        __builtin_add_overflow(booking.promptTokens, booking.completionTokens, &total) ||
        total <= 0 || !booking.chatId)
        return finish(BookingOutcome::NothingToBook);
    if (!m_backend)
        return finish(BookingOutcome::Failed);
    // The user noted at hand-over takes precedence over whoever is signed in by now.
    if (const QString who = uid ? *uid : payer(); !who.isEmpty()) {
        // An answer asked by someone else waits for them to sign in here again.
        if (booking.payer && *booking.payer != who)
            return finish(BookingOutcome::Failed);
        return chargeUser(booking, who, done);
    }
    if (m_backend->restoringSession()) {
        // A session kept from the last run is still being restored: book once it is known.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(m_backend, &CloudBackend::sessionRestored, this,
                              [this, booking, done, connection] {
                                  disconnect(*connection);
                                  // Passing no uid makes the second run ask for the payer again.
                                  // If the restored session holds nobody, that run ends as Failed.
                                  book(booking, std::nullopt, done);
                              });
        return;
    }
    // Nobody to charge now; the answer can be handed over again later.
    finish(BookingOutcome::Failed);
}

void BalanceMeter::chargeUser(const UsageBooking &booking, const QString &uid, const Done &done)
{
    const QUuid messageId = booking.messageId;
    auto finish = [this, messageId, done](BookingOutcome outcome) {
        if (done)
            done(outcome);
        emit bookingFinished(messageId);
    };
    // The message id names the record, so a repeated hand-over leads to the same path, and that is
    // how the backend can tell that it was charged before.
    const auto recordPath =
        documentPath({QStringLiteral("tokenUsage"), uid, QStringLiteral("chats"),
                      upperId(*booking.chatId), QStringLiteral("messages"), upperId(messageId)});
    const auto balancePath = documentPath({QStringLiteral("tokenUsage"), uid});
    if (!recordPath || !balancePath)
        return finish(BookingOutcome::NothingToBook);

    // The two lookups run one after the other and may answer after this method has returned, so
    // the lambdas hold copies of the booking, the paths and finish.
    getModelPrices(booking.modelApiName, [=, this](ModelPrices prices) {
        getIncreasePercentage([=, this](double markup) {
            std::optional<UsageCharge> c =
                BalanceMeter::charge(booking.promptTokens, booking.completionTokens, prices, markup,
                                     booking.usedWebSearch, webSearchFee(booking.modelApiName));
            if (!c)
                return finish(BookingOutcome::NothingToBook);
            if (!m_backend)
                return finish(BookingOutcome::Failed);
            // On the local backend the user pays their server's bill: what it said the
            // request cost, when it said so, else the catalog's prices.
            const bool local = m_backend->signsInLocally();
            // A negative figure would credit the balance and a non-finite one would spoil it, so
            // both leave the priced cost in place. Other backends ignore the reported figure.
            if (local && booking.reportedCents && qIsFinite(*booking.reportedCents) &&
                *booking.reportedCents >= 0)
                c->useReportedCost(*booking.reportedCents, markup);
            const std::optional<QString> details =
                local ? detailsPath(uid, messageId) : std::nullopt;
            // The record and the balance change go together, and only if the record is new:
            // an answer handed over twice (after a crash, say) is charged once.
            m_backend->createAndDecrement(
                *recordPath, c->record(), *balancePath, QStringLiteral("currentBalance"),
                c->tavixSpentCents, this,
                [this, finish, details, booking](const std::optional<CloudError> &error,
                                                 bool created) {
                    // Details are written only for a new record, so a repeated hand-over keeps the
                    // first booking time.
                    if (!error && created && details && m_backend) {
                        // The details follow the charge; the charge stands without them.
                        m_backend->setDocument(
                            *details,
                            BalanceMeter::details(booking, QDateTime::currentMSecsSinceEpoch()),
                            this, [finish](const std::optional<CloudError> &) {
                                finish(BookingOutcome::Booked);
                            });
                        return;
                    }
                    // The error is looked at first, since created tells a new charge from a
                    // repeated one only when the call succeeded.
                    finish(error     ? BookingOutcome::Failed
                           : created ? BookingOutcome::Booked
                                     : BookingOutcome::AlreadyBooked);
                });
        });
    });
}

void BalanceMeter::getModelPrices(const QString &modelName, std::function<void(ModelPrices)> done)
{
    const auto path =
        documentPath({QStringLiteral("aiModels"), m_pricingId, QStringLiteral("openrouter"),
                      QStringLiteral("models"), modelKey(modelName)});
    // Where the operator set no price, the model's server's own; the defaults last.
    ModelPrices listed;
    // listed starts with the default prices; a catalog entry replaces both of them at once.
    if (const auto pricing = m_languageModels ? m_languageModels->pricing(modelName) : std::nullopt)
        listed = {pricing->prompt, pricing->completion};
    if (!path || !m_backend)
        return done(listed);
    m_backend->listDocuments(*path, this,
                             [done, listed](const std::optional<CloudError> &error,
                                            const QList<DocumentSnapshot> &docs) {
                                 ModelPrices prices = listed;
                                 if (!error && !docs.isEmpty()) {
                                     const QVariantMap &f = docs.first().fields;
                                     const QVariant in = f.value(QStringLiteral("input"));
                                     const QVariant out = f.value(QStringLiteral("output"));
                                     // Each price is overridden on its own: a document with only
                                     // an input of 300 over listed prices of 250 and 1000 gives
                                     // 300 and 1000.
                                     if (FirestoreValue::isNumber(in))
                                         prices.input = in.toDouble();
                                     if (FirestoreValue::isNumber(out))
                                         prices.output = out.toDouble();
                                 }
                                 done(prices);
                             });
}

double BalanceMeter::webSearchFee(const QString &modelName) const
{
    const auto pricing = m_languageModels ? m_languageModels->pricing(modelName) : std::nullopt;
    // A listed fee of zero or less counts as not listed, so the fixed fee applies.
    return pricing && pricing->webSearch > 0 ? pricing->webSearch : webSearchFeeCents;
}

void BalanceMeter::getIncreasePercentage(std::function<void(double)> done)
{
    // Here done runs before this call returns; chargeUser then finds the backend gone and reports
    // Failed.
    if (!m_backend)
        return done(0);
    m_backend->listDocuments(
        QStringLiteral("settings"), this,
        [done](const std::optional<CloudError> &error, const QList<DocumentSnapshot> &docs) {
            // Stays 0 on an error, an empty collection or a field that is no number, so the answer
            // is still charged, at cost. A value of 20 makes charge() multiply by 1.2.
            double markup = 0;
            if (!error && !docs.isEmpty()) {
                const QVariant v = docs.first().fields.value(QStringLiteral("increasePercentage"));
                if (FirestoreValue::isNumber(v))
                    markup = v.toDouble();
            }
            done(markup);
        });
}

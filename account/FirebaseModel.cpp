/*
 * Turns the token counts of one message into a charge and books it against the user's balance. A
 * booking runs as a chain of callbacks: model prices, then the markup, then charge(), then the
 * usage record, and last the lowering of currentBalance. Each step starts from the answer to the
 * one before, and book() ends its early exits and the full chain alike with bookingFinished for
 * the message. Prices or a markup that can't be read fall back to defaults and don't stop the
 * chain.
 */
#include "account/FirebaseModel.h"

#include "account/FirestoreValue.h"
#include "core/AppInfo.h"

#include <QMetaObject>

namespace {
QString upperId(const QUuid &id)
{
    // QUuid prints lower-case hex, while the paths use upper case. Document ids are
    // case-sensitive, so changing this would address other documents.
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

FirebaseModel::FirebaseModel(CloudBackend *backend, QString pricingId, QObject *parent)
    : QObject(parent), m_backend(backend),
      m_pricingId(pricingId.isEmpty() ? QString::fromUtf8(AppInfo::pricingId)
                                      : std::move(pricingId))
{}

QString FirebaseModel::modelKey(const QString &modelName)
{
    // A model name with a slash would be refused by documentPath as a single segment, so
    // "vendor/model" becomes "vendor_model".
    QString key = modelName;
    return key.replace(QLatin1Char('/'), QLatin1Char('_'));
}

std::optional<UsageCharge> FirebaseModel::charge(qint64 promptTokens, qint64 completionTokens,
                                                 const ModelPrices &prices,
                                                 double increasePercentage, bool usedWebSearch)
{
    UsageCharge c;
    // A negative count would credit the balance, an overflowing sum is no count at all.
    if (promptTokens < 0 || completionTokens < 0 ||
        __builtin_add_overflow(promptTokens, completionTokens, &c.tokenUsage) || c.tokenUsage <= 0)
        return std::nullopt;
    c.promptTokens = promptTokens;
    c.completionTokens = completionTokens;
    // Prices count cents per million tokens. With 2000 prompt tokens at 300 and 1000 completion
    // tokens at 1500 this gives 0.6 + 1.5 = 2.1 cents.
    c.promptTokensCents = double(promptTokens) * prices.input / 1000000.0;
    c.completionTokensCents = double(completionTokens) * prices.output / 1000000.0;
    c.cents = c.promptTokensCents + c.completionTokensCents;
    // The markup is a percentage on top: 20 turns 2.1 cents into 2.52. The web search fee is added
    // afterwards and so is not marked up itself.
    c.tavixSpentCents = (increasePercentage / 100.0 + 1.0) * c.cents;
    if (usedWebSearch)
        c.tavixSpentCents += webSearchFeeCents;
    // A broken price document must not turn the balance into NaN.
    if (!qIsFinite(c.tavixSpentCents))
        return std::nullopt;
    return c;
}

void FirebaseModel::updateTokenUsage(const UsageBooking &booking)
{
    // Queued with its own copy of the booking, so the caller returns before any work starts and
    // bookingFinished can't be emitted inside its call.
    QMetaObject::invokeMethod(
        this, [this, booking] { book(booking); }, Qt::QueuedConnection);
}

void FirebaseModel::book(const UsageBooking &booking)
{
    const QUuid messageId = booking.messageId;
    auto finish = [this, messageId] { emit bookingFinished(messageId); };
    qint64 total = 0;
    // The same count checks as in charge(), made here first so that a booking that can't be
    // charged costs no price or settings reads.
    if (booking.promptTokens < 0 || booking.completionTokens < 0 ||
        __builtin_add_overflow(booking.promptTokens, booking.completionTokens, &total) ||
        total <= 0 || !m_backend)
        return finish();
    const std::optional<CloudUser> user = m_backend->currentUser();
    if (!user || !booking.chatId)
        return finish();
    const QString uid = user->uid;
    const auto recordPath =
        documentPath({QStringLiteral("tokenUsage"), uid, QStringLiteral("chats"),
                      upperId(*booking.chatId), QStringLiteral("messages"), upperId(messageId)});
    const auto balancePath = documentPath({QStringLiteral("tokenUsage"), uid});
    // documentPath gives nothing for an empty uid or one with a slash in it, and the booking then
    // ends without touching a document.
    if (!recordPath || !balancePath)
        return finish();

    getModelPrices(booking.modelApiName, [=, this](ModelPrices prices) {
        getIncreasePercentage([=, this](double markup) {
            const std::optional<UsageCharge> c =
                charge(booking.promptTokens, booking.completionTokens, prices, markup,
                       booking.usedWebSearch);
            if (!c || !m_backend)
                return finish();
            // Plain copies for the write callback, which runs after c and this lambda's frame are
            // gone.
            const double spent = c->tavixSpentCents;
            const QString balance = *balancePath;
            // The balance is lowered whether or not the record could be written.
            m_backend->setDocument(*recordPath, c->record(), this,
                                   [=, this](const std::optional<CloudError> &) {
                                       deductBalance(balance, spent, finish);
                                   });
        });
    });
}

void FirebaseModel::getModelPrices(const QString &modelName, std::function<void(ModelPrices)> done)
{
    // Five segments, an odd number, so this is the path of a collection and is listed, not read as
    // one document.
    const auto path =
        documentPath({QStringLiteral("aiModels"), m_pricingId, QStringLiteral("openrouter"),
                      QStringLiteral("models"), modelKey(modelName)});
    if (!path || !m_backend)
        return done(ModelPrices{});
    m_backend->listDocuments(
        *path, this,
        [done](const std::optional<CloudError> &error, const QList<DocumentSnapshot> &docs) {
            ModelPrices prices;
            if (!error && !docs.isEmpty()) {
                // Only the first document listed counts; further ones in the collection are
                // ignored.
                const QVariantMap &f = docs.first().fields;
                const QVariant in = f.value(QStringLiteral("input"));
                const QVariant out = f.value(QStringLiteral("output"));
                // Each price is taken on its own: a missing or non-numeric one keeps its default
                // while the other is still used.
                if (FirestoreValue::isNumber(in))
                    prices.input = in.toDouble();
                if (FirestoreValue::isNumber(out))
                    prices.output = out.toDouble();
            }
            done(prices);
        });
}

void FirebaseModel::getIncreasePercentage(std::function<void(double)> done)
{
    if (!m_backend)
        return done(0);
    m_backend->listDocuments(
        QStringLiteral("settings"), this,
        [done](const std::optional<CloudError> &error, const QList<DocumentSnapshot> &docs) {
            // Stays 0 on an error, an empty collection or a non-numeric value, which makes the
            // factor in charge() 1.0, the bare cost.
            double markup = 0;
            if (!error && !docs.isEmpty()) {
                const QVariant v = docs.first().fields.value(QStringLiteral("increasePercentage"));
                if (FirestoreValue::isNumber(v))
                    markup = v.toDouble();
            }
            done(markup);
        });
}

void FirebaseModel::deductBalance(const QString &balancePath, double amountCents,
                                  std::function<void()> done)
{
    if (!m_backend)
        return done();
    // The error is dropped, so done means that the attempt is over, not that the balance was
    // lowered.
    m_backend->decrementField(balancePath, QStringLiteral("currentBalance"), amountCents, this,
                              [done](const std::optional<CloudError> &) { done(); });
}

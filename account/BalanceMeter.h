#pragma once

#include "account/CloudBackend.h"
#include "core/LanguageModelCatalog.h"
#include "core/UsageMeter.h"

#include <QObject>
#include <QPointer>

#include <functional>

// A model's prices in cents per million tokens.
struct ModelPrices {
    double input = 250;
    double output = 1000;
};

// What one answer costs; the fields of the usage record.
struct UsageCharge {
    qint64 tokenUsage = 0;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    double promptTokensCents = 0;
    double completionTokensCents = 0;
    double cents = 0;
    double tavixSpentCents = 0;

    QVariantMap record() const;
    // The cost the server reported stands for the priced one; the split between prompt and
    // completion follows the prices, and the search fee is in the server's figure already.
    void useReportedCost(double reportedCents, double increasePercentage);
};

// Prices finished answers and lowers the user's balance. Holds no state between answers:
// prices and markup are read anew each time.
class BalanceMeter : public QObject, public UsageMeter {
    Q_OBJECT
public:
    static constexpr double webSearchFeeCents = 2;

    explicit BalanceMeter(CloudBackend *backend, QString pricingId = {}, QObject *parent = nullptr);

    // Returns at once; the pricing runs on this object's thread through the backend's
    // asynchronous calls. Callable from any thread; called on this object's thread, the user
    // signed in at that moment is the one charged. A message is charged once: its usage
    // record is created together with the balance change, and never replaced.
    void bookUsage(const UsageBooking &booking, Done done) override;
    QString payer() const override;

    // The catalog whose list prices a model the price documents leave out; none: the
    // default prices.
    void setLanguageModels(LanguageModelCatalog *catalog) { m_languageModels = catalog; }

    // The operator's price document for the model, else the prices its server lists, else
    // the defaults.
    void getModelPrices(const QString &modelName, std::function<void(ModelPrices)> done);
    // The search fee of a model: what its server lists for a search, else webSearchFeeCents.
    double webSearchFee(const QString &modelName) const;
    void getIncreasePercentage(std::function<void(double)> done);

    // The arithmetic of one answer; none for counts that cannot be charged.
    static std::optional<UsageCharge> charge(qint64 promptTokens, qint64 completionTokens,
                                             const ModelPrices &prices, double increasePercentage,
                                             bool usedWebSearch,
                                             double searchFeeCents = webSearchFeeCents);
    static QString modelKey(const QString &modelName);
    // What the local backend keeps beside each usage record, for the usage history: when,
    // in which chat, for which model and from whose figure. The record keeps its fixed fields.
    static QVariantMap details(const UsageBooking &booking, qint64 bookedAtMs);
    static std::optional<QString> detailsPath(const QString &uid, const QUuid &messageId);

signals:
    // One answer's metering has ended (booked or skipped).
    void bookingFinished(const QUuid &messageId);

private:
    void book(const UsageBooking &booking, const std::optional<QString> &uid, const Done &done);
    void chargeUser(const UsageBooking &booking, const QString &uid, const Done &done);

    QPointer<CloudBackend> m_backend;
    QPointer<LanguageModelCatalog> m_languageModels;
    QString m_pricingId;
};

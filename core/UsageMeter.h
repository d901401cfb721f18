#pragma once

#include <QString>
#include <QUuid>

#include <functional>

#include <optional>

// What metering needs of a finished answer, taken on the main thread.
struct UsageBooking {
    QUuid messageId;
    std::optional<QUuid> chatId; // absent when the message has no chat
    QString modelApiName;        // the catalog name the request went to, never with ":online"
    bool usedWebSearch = false;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    // What the server said the request cost, in cents, when it said so for every part booked
    // here (the answer and its title).
    std::optional<double> reportedCents;
    // Who asked, when the answer is handed over after its run (a later start or sign-in):
    // only they are charged, once they are signed in. Absent, whoever is signed in pays.
    std::optional<QString> payer;
};

// How handing an answer to metering ended.
enum class BookingOutcome {
    Booked,        // charged now
    AlreadyBooked, // this answer was charged before; nothing changed
    NothingToBook, // nothing could be charged for it (no tokens, no chat)
    Failed,        // not charged this time; handing it over again later is safe
};

// Receives finished answers for pricing. The records hand answers to it; the account layer
// implements it. The call returns at once and the pricing runs in the background. An answer
// is charged at most once, however often it is handed over.
class UsageMeter {
public:
    using Done = std::function<void(BookingOutcome)>;

    virtual ~UsageMeter() = default;
    // Hands an answer over, telling `done` (if any) on the caller's thread how it ended.
    virtual void bookUsage(const UsageBooking &booking, Done done) = 0;
    // Who would pay for an answer handed over now; empty when nobody is known.
    virtual QString payer() const { return {}; }
};

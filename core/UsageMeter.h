#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// What metering needs of a finished answer, taken on the main thread.
struct UsageBooking {
    QUuid messageId;
    std::optional<QUuid> chatId; // absent when the message has no chat
    QString modelApiName;        // the catalog name the request went to, never with ":online"
    bool usedWebSearch = false;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
};

// Receives finished answers for pricing. The records hand answers to it; the account layer
// implements it. The call returns at once and the pricing runs in the background.
class UsageMeter {
public:
    virtual ~UsageMeter() = default;
    virtual void updateTokenUsage(const UsageBooking &booking) = 0;
};

#pragma once

// Makes the chat controller, the account state and the store's context known to QML, so
// views declare typed inputs (`required property ChatController controller`) and the tools
// check what they read from them. Only C++ creates them.
#include "account/AccountController.h"
#include "account/UsageHistory.h"
#include "chat/ConnectionSettings.h"
#include "chat/ChatController.h"
#include "records/RecordStore.h"

#include <QtQml/qqml.h>

struct ForeignChatController {
    Q_GADGET
    QML_FOREIGN(ChatController)
    QML_NAMED_ELEMENT(ChatController)
    QML_UNCREATABLE("The chat controller is created by the application")
};
struct ForeignAccountController {
    Q_GADGET
    QML_FOREIGN(AccountController)
    QML_NAMED_ELEMENT(AccountController)
    QML_UNCREATABLE("The account state is created by the application")
};
struct ForeignRecordStore {
    Q_GADGET
    QML_FOREIGN(RecordStore)
    QML_NAMED_ELEMENT(RecordStore)
    QML_UNCREATABLE("The store's context is created by the store")
};
struct ForeignConnectionSettings {
    Q_GADGET
    QML_FOREIGN(ConnectionSettings)
    QML_NAMED_ELEMENT(ConnectionSettings)
    QML_UNCREATABLE("The connection settings are created by the application")
};
struct ForeignUsageHistory {
    Q_GADGET
    QML_FOREIGN(UsageHistory)
    QML_NAMED_ELEMENT(UsageHistory)
    QML_UNCREATABLE("The usage history is created by the application")
};

#pragma once

// Makes the chat controller, the account state and the store's context known to QML, so
// views declare typed inputs (`required property ContentView controller`) and the tools
// check what they read from them. Only C++ creates them.
#include "account/AuthenticationViewModel.h"
#include "account/UsageHistory.h"
#include "chat/ConnectionSettings.h"
#include "chat/ContentView.h"
#include "records/ModelContext.h"

#include <QtQml/qqml.h>

struct ForeignContentView {
    Q_GADGET
    QML_FOREIGN(ContentView)
    QML_NAMED_ELEMENT(ContentView)
    QML_UNCREATABLE("The chat controller is created by the application")
};
struct ForeignAuthenticationViewModel {
    Q_GADGET
    QML_FOREIGN(AuthenticationViewModel)
    QML_NAMED_ELEMENT(AuthenticationViewModel)
    QML_UNCREATABLE("The account state is created by the application")
};
struct ForeignModelContext {
    Q_GADGET
    QML_FOREIGN(ModelContext)
    QML_NAMED_ELEMENT(ModelContext)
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

/*
 * Registers existing C++ classes with the QML type system from the outside, so their own headers
 * need no QML macros for it. Each struct is an empty carrier for moc: QML_FOREIGN names the class
 * that is really registered, QML_NAMED_ELEMENT the name views write, and QML_UNCREATABLE the error
 * text shown when QML tries to instantiate it. The structs hold no data and no behaviour.
 */
#pragma once

// Makes the chat window's controllers, the account state and the store's context known to
// QML, so views declare typed inputs (`required property AnswerController answers`) and the
// tools check what they read from them. Only C++ creates them.
#include "account/AccountController.h"
#include "account/UsageHistory.h"
#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "chat/ConnectionSettings.h"
#include "chat/ModelListUpdater.h"
#include "chat/RemoteImageLoader.h"
#include "chat/RemoteImagePolicy.h"
#include "records/RecordStore.h"

#include <QtQml/qqml.h>

// The struct's own name never reaches QML. Renaming the element, by contrast, breaks the views
// that declare properties of that type.
struct ForeignChatListController {
    Q_GADGET
    QML_FOREIGN(ChatListController)
    QML_NAMED_ELEMENT(ChatListController)
    QML_UNCREATABLE("The chat list's controller is created by the application")
};
struct ForeignComposerController {
    Q_GADGET
    QML_FOREIGN(ComposerController)
    QML_NAMED_ELEMENT(ComposerController)
    QML_UNCREATABLE("The composer's controller is created by the application")
};
struct ForeignAnswerController {
    Q_GADGET
    QML_FOREIGN(AnswerController)
    QML_NAMED_ELEMENT(AnswerController)
    QML_UNCREATABLE("The answers' controller is created by the application")
};
// Uncreatable types still expose their properties, signals and invokable methods on instances
// handed to QML.
struct ForeignRemoteImageLoader {
    Q_GADGET
    QML_FOREIGN(RemoteImageLoader)
    QML_NAMED_ELEMENT(RemoteImageLoader)
    QML_UNCREATABLE("The image loader is created by the application")
};
struct ForeignRemoteImagePolicy {
    Q_GADGET
    QML_FOREIGN(RemoteImagePolicy)
    QML_NAMED_ELEMENT(RemoteImagePolicy)
    QML_UNCREATABLE("The image policy is created by the application")
};
struct ForeignAccountController {
    Q_GADGET
    QML_FOREIGN(AccountController)
    QML_NAMED_ELEMENT(AccountController)
    QML_UNCREATABLE("The account state is created by the application")
};
// The message names the store as creator here, not the application.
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
struct ForeignModelListUpdater {
    Q_GADGET
    QML_FOREIGN(ModelListUpdater)
    QML_NAMED_ELEMENT(ModelListUpdater)
    QML_UNCREATABLE("The model list is kept by the application")
};
// A further controller needs its header included above, since QML_FOREIGN requires the complete
// class.
struct ForeignUsageHistory {
    Q_GADGET
    QML_FOREIGN(UsageHistory)
    QML_NAMED_ELEMENT(UsageHistory)
    QML_UNCREATABLE("The usage history is created by the application")
};

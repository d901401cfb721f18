/*
 * Each struct here is an empty gadget whose macros register the type named in QML_FOREIGN under a
 * QML name, so that type's own header need not carry the registration.
 */
#pragma once

// Makes the stored records known to QML, so views can read their fields and pass them
// back to C++ (selected chat, chosen assistant, ...). Views never create records.
#include "core/LanguageModel.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "records/RecordQuery.h"

#include <QtQml/qqml.h>

struct ForeignRecord {
    Q_GADGET
    QML_FOREIGN(Record)
    QML_NAMED_ELEMENT(Record)
    QML_UNCREATABLE("Records are created by the store")
};
struct ForeignAiChat {
    Q_GADGET
    QML_FOREIGN(AiChat)
    QML_NAMED_ELEMENT(AiChat)
    QML_UNCREATABLE("Records are created by the store")
};
struct ForeignMessage {
    Q_GADGET
    QML_FOREIGN(Message)
    QML_NAMED_ELEMENT(Message)
    QML_UNCREATABLE("Records are created by the store")
};
struct ForeignAImage {
    Q_GADGET
    QML_FOREIGN(AImage)
    QML_NAMED_ELEMENT(AImage)
    QML_UNCREATABLE("Records are created by the store")
};
struct ForeignAnnotation {
    Q_GADGET
    QML_FOREIGN(Annotation)
    QML_NAMED_ELEMENT(Annotation)
    QML_UNCREATABLE("Records are created by the store")
};
struct ForeignAgent {
    Q_GADGET
    QML_FOREIGN(Agent)
    QML_NAMED_ELEMENT(Agent)
    QML_UNCREATABLE("Records are created by the store")
};
// A query takes its kind, filter and sort order as C++ constructor arguments, which QML cannot
// supply, so views only receive finished queries through properties.
struct ForeignRecordQuery {
    Q_GADGET
    QML_FOREIGN(RecordQuery)
    QML_NAMED_ELEMENT(RecordQuery)
    QML_UNCREATABLE("Queries are created in C++")
};
// Registered as a value type, not an object type: QML handles it by value, with no ownership to
// settle, and value type names have to start with a lower-case letter.
struct ForeignLanguageModel {
    Q_GADGET
    QML_FOREIGN(LanguageModel)
    QML_VALUE_TYPE(languageModel)
};

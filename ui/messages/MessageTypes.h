#pragma once

// The message display's plain C++ types, made known to QML.
#include "ConversationScrollState.h"
#include "MarkdownDocument.h"

#include <QtQml/qqml.h>

struct ForeignMarkdownDocument {
    Q_GADGET
    QML_FOREIGN(MarkdownDocument)
    QML_NAMED_ELEMENT(MarkdownDocument)
};
struct ForeignConversationScrollState {
    Q_GADGET
    QML_FOREIGN(ConversationScrollState)
    QML_NAMED_ELEMENT(ConversationScrollState)
};

#pragma once

// The message display's plain C++ types, made known to QML.
#include "ConversationScrollState.h"
#include "MarkdownDocument.h"

#include <QtQml/qqml.h>

// The kinds of markdown block, for the views to choose a block's delegate by.
namespace ForeignMarkdownBlock {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Markdown)
QML_NAMED_ELEMENT(MarkdownBlock)
} // namespace ForeignMarkdownBlock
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

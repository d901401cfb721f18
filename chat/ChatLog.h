#pragma once

#include <QLoggingCategory>

// The chat engine's log lines ("tavix.chat"): what it absorbs, such as a failed stream or a
// title that did not come, at debug level; never a key or the text of a chat. Shown with
// QT_LOGGING_RULES="tavix.chat.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcChat)

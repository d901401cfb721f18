#pragma once

#include <QLoggingCategory>

// The bottom layer's log. Its debug lines show with QT_LOGGING_RULES="tavix.core.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcCore)

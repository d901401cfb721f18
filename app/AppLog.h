#pragma once

#include <QLoggingCategory>

// The shell's log: start-up, windows, URLs, the record mirror's set-up. Its debug lines show
// with QT_LOGGING_RULES="tavix.app.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)

#pragma once

#include <QLoggingCategory>

// What the views log ("tavix.ui"): outcomes they absorb and the few steps worth a trace.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

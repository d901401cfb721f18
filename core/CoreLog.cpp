/*
 * Defines the "tavix.core" log category, with debug messages off by default.
 */
#include "core/CoreLog.h"

Q_LOGGING_CATEGORY(lcCore, "tavix.core", QtInfoMsg)

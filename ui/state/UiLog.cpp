/*
 * Defines the views' log category; debug messages are off by default.
 */
#include "ui/state/UiLog.h"

Q_LOGGING_CATEGORY(lcUi, "tavix.ui", QtInfoMsg)

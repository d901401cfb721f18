/*
 * Defines the account layer's log category, with debug messages off by default.
 */
#include "account/AccountLog.h"

Q_LOGGING_CATEGORY(lcAccount, "tavix.account", QtInfoMsg)

/*
 * Defines the log category lcRecords, silent below info level by default.
 */
#include "records/RecordsLog.h"

Q_LOGGING_CATEGORY(lcRecords, "tavix.records", QtInfoMsg)

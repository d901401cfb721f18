#pragma once

#include <QLoggingCategory>

// The record store's log: the store file and the mirror to the cloud.
Q_DECLARE_LOGGING_CATEGORY(lcRecords)

#pragma once

#include <QLoggingCategory>

// The account layer's log: sign-in progress, backend set-up and the cloud's answers.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

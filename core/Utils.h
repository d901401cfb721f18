#pragma once

#include <QString>

// Small application helpers shared by the shell and the views.
class Utils {
public:
    // The application's short version string from the build-time information table,
    // or "1.0" when it is missing.
    static QString appVersion();
    // The pure form of appVersion, for any information value.
    static QString versionOrDefault(const char *value);
};

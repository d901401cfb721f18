/*
 * Turns the build's version string into text, with a fallback for null or empty.
 */
#include "core/Utils.h"

#include "core/AppInfo.h"

QString Utils::versionOrDefault(const char *value)
{
    if (!value || !*value)
        return QStringLiteral("1.0");
    return QString::fromUtf8(value);
}

QString Utils::appVersion()
{
    return versionOrDefault(AppInfo::version);
}

/*
 * Reads backend options from a property list map and returns them only if the API key is present
 * and the project id fits its pattern.
 */
#include "account/FirebaseOptions.h"

#include <QRegularExpression>

std::optional<FirebaseOptions> FirebaseOptions::fromPropertyList(const QVariantMap &plist)
{
    FirebaseOptions o;
    o.apiKey = plist.value(QStringLiteral("API_KEY")).toString();
    o.projectId = plist.value(QStringLiteral("PROJECT_ID")).toString();
    o.clientId = plist.value(QStringLiteral("CLIENT_ID")).toString();
    o.clientSecret = plist.value(QStringLiteral("CLIENT_SECRET")).toString();
    // The project id goes into every address: only the characters Google allows.
    static const QRegularExpression project(QStringLiteral("^[a-z0-9-]{4,40}$"));
    // The client id and secret may be absent; they are then empty strings.
    if (o.apiKey.isEmpty() || !project.match(o.projectId).hasMatch())
        return std::nullopt;
    return o;
}

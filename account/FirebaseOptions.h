#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What the backend options file holds.
struct FirebaseOptions {
    QString apiKey;
    QString projectId;
    QString clientId;
    QString clientSecret;

    // Keys as in Google's service property list: API_KEY, PROJECT_ID, CLIENT_ID and the
    // desktop client's CLIENT_SECRET. Needs at least the key and the project.
    static std::optional<FirebaseOptions> fromPropertyList(const QVariantMap &plist);
};

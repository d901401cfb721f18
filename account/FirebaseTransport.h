#pragma once

#include "account/CloudBackend.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

class QNetworkReply;

// Requests to Google's REST services (Identity Toolkit, Secure Token, Firestore): sends JSON
// or a form, reads the answer with a size bound and turns a failure into a CloudError.
class FirebaseTransport : public QObject {
    Q_OBJECT
public:
    using JsonHandler =
        std::function<void(const std::optional<CloudError> &, int status, const QJsonObject &)>;

    // The API key is kept out of error messages: Qt's may quote the address, which holds it.
    explicit FirebaseTransport(const QString &apiKey, QObject *parent = nullptr);

    // bearer: an id token sent in the Authorization header; empty sends none. The handler
    // runs only while context lives, when one is given.
    void sendJson(const QByteArray &verb, const QUrl &url, const QJsonObject &body,
                  const QString &bearer, QObject *context, JsonHandler handler);
    void sendForm(const QUrl &url, const QByteArray &form, QObject *context, JsonHandler handler);

private:
    void finishReply(QNetworkReply *reply, QPointer<QObject> context, bool hadContext,
                     JsonHandler handler);

    QString m_apiKey;
    QNetworkAccessManager m_network;
};

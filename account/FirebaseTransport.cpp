/*
 * Sends HTTP requests without blocking and hands each outcome to a callback as an optional error,
 * a status and a JSON object. Both send methods build a request, note whether a context object was
 * given and connect the reply's finished signal to finishReply. There the outcomes are told apart
 * in order: no HTTP answer, an error status, an unreadable body, success. The requests share one
 * network manager and the key that is cut out of network error texts.
 */
#include "account/FirebaseTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

namespace {

// A longer answer is cut off here, so its JSON normally no longer parses and a 2xx reply ends as
// DATA_LOSS.
constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

// Identity Toolkit and Secure Token errors read {"error": {"message": "CODE : detail"}},
// Firestore's {"error": {"status": "NOT_FOUND", "message": "..."}}.
CloudError errorFrom(const QJsonObject &body, const QString &fallback)
{
    const QJsonObject e = body.value(QLatin1String("error")).toObject();
    QString message = e.value(QLatin1String("message")).toString();
    QString code = e.value(QLatin1String("status")).toString();
    // When "error" is a plain string instead of an object, e is empty and the text is looked for
    // beside it.
    if (message.isEmpty())
        message = body.value(QLatin1String("error_description")).toString();
    const QString token = message.section(QLatin1Char(' '), 0, 0).trimmed();
    // The first word replaces the status only if it looks like a code: "USER_DISABLED : detail"
    // gives USER_DISABLED, while "Document missing" leaves NOT_FOUND standing. The length test
    // keeps out short capitals such as "A".
    if (!token.isEmpty() && token == token.toUpper() && token.size() > 3)
        code = token; // USER_DISABLED, INVALID_REFRESH_TOKEN, ...
    if (message.isEmpty())
        message = fallback;
    return CloudError{message.left(500), code};
}

} // namespace

FirebaseTransport::FirebaseTransport(const QString &apiKey, QObject *parent)
    : QObject(parent), m_apiKey(apiKey)
{
    // Milliseconds without progress before Qt aborts a transfer, so a silent server still leads to
    // finishReply.
    m_network.setTransferTimeout(30000);
}

void FirebaseTransport::sendJson(const QByteArray &verb, const QUrl &url, const QJsonObject &body,
                                 const QString &bearer, QObject *context, JsonHandler handler)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // A GET with an empty object carries no body; another verb with one still sends {}, which is
    // valid JSON.
    const QByteArray data = body.isEmpty() && verb == "GET"
                                ? QByteArray()
                                : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, data);
    QPointer<QObject> guard(context);
    // The guard is null both when no context was given and when it has died since; this flag keeps
    // the two apart.
    const bool hadContext = context != nullptr;
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, hadContext, handler] {
        finishReply(reply, guard, hadContext, handler);
    });
}

void FirebaseTransport::sendForm(const QUrl &url, const QByteArray &form, QObject *context,
                                 JsonHandler handler)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network.post(request, form);
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, hadContext, handler] {
        finishReply(reply, guard, hadContext, handler);
    });
}

void FirebaseTransport::finishReply(QNetworkReply *reply, QPointer<QObject> context,
                                    bool hadContext, JsonHandler handler)
{
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply ended by its timeout or by the network is closed: there is nothing to read.
    const QByteArray data = reply->isOpen() ? reply->read(kMaxReplyBytes) : QByteArray();
    if (hadContext && !context)
        return;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    const QJsonObject body = doc.object();
    // Without an HTTP response the status attribute is unset, and toInt makes that 0.
    if (status == 0) {
        // Qt reports its own transfer timeout as a cancelled operation.
        QString message = reply->error() == QNetworkReply::OperationCanceledError
                              ? QStringLiteral("the server did not answer in time")
                              : reply->errorString();
        if (!m_apiKey.isEmpty())
            message.replace(m_apiKey, QStringLiteral("<key>"));
        handler(
            CloudError{QStringLiteral("Network error: ") + message, QStringLiteral("UNAVAILABLE")},
            0, {});
        return;
    }
    if (status < 200 || status >= 300) {
        handler(errorFrom(body, QStringLiteral("The server answered %1.").arg(status)), status,
                body);
        return;
    }
    // An empty body with a 2xx status counts as success and gives the handler an empty object.
    if (!data.trimmed().isEmpty() &&
        (parseError.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray()))) {
        handler(CloudError{QStringLiteral("The server's answer could not be read."),
                           QStringLiteral("DATA_LOSS")},
                status, {});
        return;
    }
    // runQuery and similar answer with an array: keep it under one key.
    handler(std::nullopt, status,
            doc.isArray() ? QJsonObject{{QStringLiteral("array"), doc.array()}} : body);
}

#include "account/FirebaseBackend.h"

#include "account/FirestoreValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <qt6keychain/keychain.h>

namespace {

constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;
constexpr int kMaxPollInterval = 60000;
constexpr const char *kKeychainService = "Tavix";

// Identity Toolkit and Secure Token errors read {"error": {"message": "CODE : detail"}},
// Firestore's {"error": {"status": "NOT_FOUND", "message": "..."}}.
CloudError errorFrom(const QJsonObject &body, const QString &fallback)
{
    const QJsonObject e = body.value(QLatin1String("error")).toObject();
    QString message = e.value(QLatin1String("message")).toString();
    QString code = e.value(QLatin1String("status")).toString();
    if (message.isEmpty())
        message = body.value(QLatin1String("error_description")).toString();
    const QString token = message.section(QLatin1Char(' '), 0, 0).trimmed();
    if (!token.isEmpty() && token == token.toUpper() && token.size() > 3)
        code = token; // USER_DISABLED, INVALID_REFRESH_TOKEN, ...
    if (message.isEmpty())
        message = fallback;
    return CloudError{message.left(500), code};
}

} // namespace

std::optional<FirebaseOptions> FirebaseOptions::fromPropertyList(const QVariantMap &plist)
{
    FirebaseOptions o;
    o.apiKey = plist.value(QStringLiteral("API_KEY")).toString();
    o.projectId = plist.value(QStringLiteral("PROJECT_ID")).toString();
    o.clientId = plist.value(QStringLiteral("CLIENT_ID")).toString();
    o.clientSecret = plist.value(QStringLiteral("CLIENT_SECRET")).toString();
    // The project id goes into every address: only the characters Google allows.
    static const QRegularExpression project(QStringLiteral("^[a-z0-9-]{4,40}$"));
    if (o.apiKey.isEmpty() || !project.match(o.projectId).hasMatch())
        return std::nullopt;
    return o;
}

FirebaseBackend::FirebaseBackend(const FirebaseOptions &options, bool keepSession,
                                 QObject *parent)
    : CloudBackend(parent), m_options(options), m_keepSession(keepSession),
      m_authHost(qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST")),
      m_firestoreHost(qEnvironmentVariable("FIRESTORE_EMULATOR_HOST"))
{
    m_network.setTransferTimeout(30000);
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &FirebaseBackend::pollListeners);
    if (m_keepSession)
        restoreSession();
}

FirebaseBackend::~FirebaseBackend() = default;

void FirebaseBackend::setPollInterval(int milliseconds) { m_pollInterval = milliseconds; }

// --- addresses

QUrl FirebaseBackend::identityUrl(const QString &method) const
{
    QUrl url(m_authHost.isEmpty()
                 ? QStringLiteral("https://identitytoolkit.googleapis.com/v1/") + method
                 : QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/%2")
                       .arg(m_authHost, method));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_options.apiKey}});
    return url;
}

QUrl FirebaseBackend::tokenUrl() const
{
    QUrl url(m_authHost.isEmpty()
                 ? QStringLiteral("https://securetoken.googleapis.com/v1/token")
                 : QStringLiteral("http://%1/securetoken.googleapis.com/v1/token").arg(m_authHost));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_options.apiKey}});
    return url;
}

QString FirebaseBackend::documentName(const QString &path) const
{
    return QStringLiteral("projects/%1/databases/(default)/documents/%2")
        .arg(m_options.projectId, path);
}

QUrl FirebaseBackend::documentUrl(const QString &path) const
{
    QUrl url(m_firestoreHost.isEmpty() ? QStringLiteral("https://firestore.googleapis.com")
                                       : QStringLiteral("http://") + m_firestoreHost);
    // Paths were checked; the decoded mode escapes what a segment may still hold.
    url.setPath(QStringLiteral("/v1/") + documentName(path), QUrl::DecodedMode);
    return url;
}

QString FirebaseBackend::pathFromName(const QString &name) const
{
    const QString prefix = documentName(QString());
    return name.startsWith(prefix) ? name.mid(prefix.size()) : QString();
}

DocumentSnapshot FirebaseBackend::snapshotFrom(const QJsonObject &document) const
{
    DocumentSnapshot s;
    s.path = pathFromName(document.value(QLatin1String("name")).toString());
    s.exists = true;
    s.fields = FirestoreValue::decodeFields(document.value(QLatin1String("fields")).toObject());
    return s;
}

// --- transport

void FirebaseBackend::sendJson(const QByteArray &verb, const QUrl &url, const QJsonObject &body,
                               bool authorize, QObject *context, JsonHandler handler)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    auto send = [this, verb, url, body, guard, hadContext, authorize,
                 handler](const std::optional<CloudError> &tokenError) {
        if (tokenError) {
            post(this, [guard, hadContext, handler, tokenError] {
                if (!hadContext || guard)
                    handler(tokenError, 0, {});
            });
            return;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Identity Toolkit takes the token in the body; a bearer there means an admin.
        if (authorize && !m_idToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_idToken.toUtf8());
        const QByteArray data =
            body.isEmpty() && verb == "GET" ? QByteArray()
                                            : QJsonDocument(body).toJson(QJsonDocument::Compact);
        QNetworkReply *reply = m_network.sendCustomRequest(request, verb, data);
        connect(reply, &QNetworkReply::finished, this, [this, reply, guard, hadContext, handler] {
            finishReply(reply, guard, hadContext, handler);
        });
    };
    if (authorize && m_user)
        withToken(send);
    else
        send(std::nullopt);
}

void FirebaseBackend::sendForm(const QUrl &url, const QByteArray &form, QObject *context,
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

void FirebaseBackend::finishReply(QNetworkReply *reply, QPointer<QObject> context,
                                  bool hadContext, JsonHandler handler)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->read(kMaxReplyBytes);
    if (hadContext && !context)
        return;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    const QJsonObject body = doc.object();
    if (status == 0) {
        handler(CloudError{QStringLiteral("Network error: ") + reply->errorString(),
                           QStringLiteral("UNAVAILABLE")},
                0, {});
        return;
    }
    if (status < 200 || status >= 300) {
        handler(errorFrom(body, QStringLiteral("The server answered %1.").arg(status)), status,
                body);
        return;
    }
    if (!data.trimmed().isEmpty() && (parseError.error != QJsonParseError::NoError ||
                                      !(doc.isObject() || doc.isArray()))) {
        handler(CloudError{QStringLiteral("The server's answer could not be read."),
                           QStringLiteral("DATA_LOSS")},
                status, {});
        return;
    }
    // runQuery and similar answer with an array: keep it under one key.
    handler(std::nullopt, status,
            doc.isArray() ? QJsonObject{{QStringLiteral("array"), doc.array()}} : body);
}

// --- tokens and session

void FirebaseBackend::withToken(std::function<void(const std::optional<CloudError> &)> fn)
{
    if (!m_user) {
        fn(CloudError{QStringLiteral("Not signed in."), QStringLiteral("UNAUTHENTICATED")});
        return;
    }
    if (m_expiry.isValid() && QDateTime::currentDateTimeUtc().secsTo(m_expiry) > 300) {
        fn(std::nullopt);
        return;
    }
    refresh(std::move(fn));
}

void FirebaseBackend::refresh(std::function<void(const std::optional<CloudError> &)> done)
{
    m_waitingForToken.append(std::move(done));
    if (m_refreshing)
        return;
    m_refreshing = true;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), m_refreshToken);
    sendForm(tokenUrl(), form.query(QUrl::FullyEncoded).toUtf8(), this,
             [this](const std::optional<CloudError> &error, int, const QJsonObject &body) {
                 m_refreshing = false;
                 if (!error) {
                     acceptTokens(body.value(QLatin1String("user_id")).toString(),
                                  body.value(QLatin1String("id_token")).toString(),
                                  body.value(QLatin1String("refresh_token")).toString(),
                                  body.value(QLatin1String("expires_in")).toString().toLongLong());
                 }
                 const auto waiting = std::exchange(m_waitingForToken, {});
                 for (const auto &fn : waiting)
                     fn(error);
             });
}

void FirebaseBackend::acceptTokens(const QString &uid, const QString &idToken,
                                   const QString &refreshToken, qint64 expiresIn)
{
    if (!uid.isEmpty()) {
        if (!m_user)
            m_user = CloudUser{};
        m_user->uid = uid;
    }
    m_idToken = idToken;
    if (!refreshToken.isEmpty() && refreshToken != m_refreshToken) {
        m_refreshToken = refreshToken;
        storeRefreshToken();
    }
    m_expiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : 3600);
}

void FirebaseBackend::lookup(std::function<void(const std::optional<CloudError> &)> done)
{
    sendJson("POST", identityUrl(QStringLiteral("accounts:lookup")),
             {{QStringLiteral("idToken"), m_idToken}}, false, this,
             [this, done](const std::optional<CloudError> &error, int, const QJsonObject &body) {
                 if (error)
                     return done(error);
                 const QJsonObject u =
                     body.value(QLatin1String("users")).toArray().first().toObject();
                 if (u.isEmpty() || !m_user)
                     return done(CloudError{QStringLiteral("No such user."),
                                            QStringLiteral("USER_NOT_FOUND")});
                 if (u.value(QLatin1String("disabled")).toBool())
                     return done(CloudError{QStringLiteral("The user account has been disabled."),
                                            QStringLiteral("USER_DISABLED")});
                 const QString name = u.value(QLatin1String("displayName")).toString();
                 if (!name.isEmpty())
                     m_user->displayName = name;
                 m_user->providers.clear();
                 for (const QJsonValue &p : u.value(QLatin1String("providerUserInfo")).toArray()) {
                     const QJsonObject o = p.toObject();
                     m_user->providers.append({o.value(QLatin1String("providerId")).toString(),
                                               o.value(QLatin1String("rawId")).toString()});
                 }
                 done(std::nullopt);
             });
}

void FirebaseBackend::signInWithGoogle(const QString &idToken, const QString &accessToken,
                                       QObject *context, UserHandler handler)
{
    signInWithIdp(QStringLiteral("google.com"), idToken, accessToken, context,
                  std::move(handler));
}

void FirebaseBackend::signInWithIdp(const QString &providerId, const QString &idToken,
                                    const QString &accessToken, QObject *context,
                                    UserHandler handler)
{
    QUrlQuery postBody;
    postBody.addQueryItem(QStringLiteral("id_token"), idToken);
    if (!accessToken.isEmpty())
        postBody.addQueryItem(QStringLiteral("access_token"), accessToken);
    postBody.addQueryItem(QStringLiteral("providerId"), providerId);
    const QJsonObject body{
        {QStringLiteral("postBody"), postBody.query(QUrl::FullyEncoded)},
        {QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
        {QStringLiteral("returnSecureToken"), true},
        {QStringLiteral("returnIdpCredential"), true},
    };
    QPointer<QObject> guard(context);
    sendJson("POST", identityUrl(QStringLiteral("accounts:signInWithIdp")), body, false, this,
             [this, guard, handler](const std::optional<CloudError> &error, int,
                                    const QJsonObject &reply) {
                 if (!error && reply.value(QLatin1String("localId")).toString().isEmpty()) {
                     if (guard)
                         handler(CloudError{QStringLiteral("The sign-in answer held no user."),
                                            {}},
                                 std::nullopt);
                     return;
                 }
                 if (error) {
                     if (guard)
                         handler(error, std::nullopt);
                     return;
                 }
                 m_user = CloudUser{};
                 const QString name = reply.value(QLatin1String("displayName")).toString();
                 if (!name.isEmpty())
                     m_user->displayName = name;
                 acceptTokens(reply.value(QLatin1String("localId")).toString(),
                              reply.value(QLatin1String("idToken")).toString(),
                              reply.value(QLatin1String("refreshToken")).toString(),
                              reply.value(QLatin1String("expiresIn")).toString().toLongLong());
                 lookup([this, guard, handler](const std::optional<CloudError> &lookupError) {
                     if (lookupError && !m_user) {
                         if (guard)
                             handler(lookupError, std::nullopt);
                         return;
                     }
                     emit authStateChanged();
                     if (guard)
                         handler(std::nullopt, m_user);
                 });
             });
}

void FirebaseBackend::clearSession()
{
    m_user.reset();
    m_idToken.clear();
    m_refreshToken.clear();
    m_expiry = {};
    if (m_keepSession) {
        auto *job = new QKeychain::DeletePasswordJob(QLatin1String(kKeychainService), this);
        job->setKey(keychainKey());
        job->start();
    }
}

void FirebaseBackend::signOut(QObject *context, ErrorHandler handler)
{
    const bool wasSignedIn = m_user.has_value();
    clearSession();
    if (wasSignedIn)
        post(this, [this] { emit authStateChanged(); });
    post(context, [handler] { handler(std::nullopt); });
}

void FirebaseBackend::verifySession(QObject *context, ErrorHandler handler)
{
    QPointer<QObject> guard(context);
    if (!m_user) {
        post(context, [handler] { handler(std::nullopt); });
        return;
    }
    // A refresh is refused for disabled and deleted users and revoked tokens.
    refresh([this, guard, handler](const std::optional<CloudError> &error) {
        if (error) {
            if (guard)
                handler(error);
            return;
        }
        lookup([guard, handler](const std::optional<CloudError> &e) {
            if (guard)
                handler(e);
        });
    });
}

QString FirebaseBackend::keychainKey() const
{
    return QStringLiteral("firebase-refresh-token/") + m_options.projectId;
}

void FirebaseBackend::storeRefreshToken()
{
    if (!m_keepSession || m_refreshToken.isEmpty())
        return;
    auto *job = new QKeychain::WritePasswordJob(QLatin1String(kKeychainService), this);
    job->setKey(keychainKey());
    job->setTextData(m_refreshToken);
    // Without a keychain the session is simply not kept; the error holds no secret.
    connect(job, &QKeychain::Job::finished, this, [job] {
        if (job->error() != QKeychain::NoError)
            qDebug("Session not kept: %s", qPrintable(job->errorString()));
    });
    job->start();
}

void FirebaseBackend::restoreSession()
{
    m_restoring = true;
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kKeychainService), this);
    job->setKey(keychainKey());
    auto finishRestore = [this] {
        m_restoring = false;
        emit authStateChanged();
        emit sessionRestored();
    };
    connect(job, &QKeychain::Job::finished, this, [this, job, finishRestore] {
        const QString token = job->error() == QKeychain::NoError ? job->textData() : QString();
        if (token.isEmpty())
            return finishRestore();
        m_refreshToken = token;
        m_user = CloudUser{};
        refresh([this, finishRestore](const std::optional<CloudError> &error) {
            if (error) {
                // An unreachable server keeps the stored session for the next start; a
                // refusal forgets it.
                if (error->code == QLatin1String("UNAVAILABLE")) {
                    m_user.reset();
                    m_idToken.clear();
                    m_refreshToken.clear();
                } else {
                    clearSession();
                }
                return finishRestore();
            }
            lookup([this, finishRestore](const std::optional<CloudError> &e) {
                if (e)
                    clearSession();
                finishRestore();
            });
        });
    });
    job->start();
}

// --- documents

void FirebaseBackend::getDocument(const QString &path, QObject *context, DocumentHandler handler)
{
    if (!isValidPath(path, true)) {
        post(context, [handler, path] {
            handler(CloudError{QStringLiteral("Invalid path: ") + path,
                               QStringLiteral("INVALID_ARGUMENT")},
                    DocumentSnapshot{path, false, {}});
        });
        return;
    }
    sendJson("GET", documentUrl(path), {}, true, context,
             [this, path, handler](const std::optional<CloudError> &error, int status,
                                   const QJsonObject &body) {
                 if (status == 404)
                     return handler(std::nullopt, DocumentSnapshot{path, false, {}});
                 if (error)
                     return handler(error, DocumentSnapshot{path, false, {}});
                 DocumentSnapshot snap = snapshotFrom(body);
                 snap.path = path;
                 handler(std::nullopt, snap);
             });
}

void FirebaseBackend::listDocuments(const QString &collectionPath, QObject *context,
                                    ListHandler handler)
{
    if (!isValidPath(collectionPath, false)) {
        post(context, [handler, collectionPath] {
            handler(CloudError{QStringLiteral("Invalid path: ") + collectionPath,
                               QStringLiteral("INVALID_ARGUMENT")},
                    {});
        });
        return;
    }
    QUrl url = documentUrl(collectionPath);
    // One page: every caller wants the first documents only.
    url.setQuery(QUrlQuery{{QStringLiteral("pageSize"), QStringLiteral("100")}});
    sendJson("GET", url, {}, true, context,
             [this, handler](const std::optional<CloudError> &error, int,
                             const QJsonObject &body) {
                 QList<DocumentSnapshot> docs;
                 if (error)
                     return handler(error, docs);
                 for (const QJsonValue &d : body.value(QLatin1String("documents")).toArray())
                     docs.append(snapshotFrom(d.toObject()));
                 handler(std::nullopt, docs);
             });
}

void FirebaseBackend::setDocument(const QString &path, const QVariantMap &fields,
                                  QObject *context, ErrorHandler handler)
{
    if (!isValidPath(path, true)) {
        post(context, [handler, path] {
            handler(CloudError{QStringLiteral("Invalid path: ") + path,
                               QStringLiteral("INVALID_ARGUMENT")});
        });
        return;
    }
    sendJson("PATCH", documentUrl(path),
             {{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}, true, context,
             [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &) {
                 scheduleRefresh();
                 handler(error);
             });
}

void FirebaseBackend::updateDocument(const QString &path, const QVariantMap &fields,
                                     QObject *context, ErrorHandler handler)
{
    if (!isValidPath(path, true)) {
        post(context, [handler, path] {
            handler(CloudError{QStringLiteral("Invalid path: ") + path,
                               QStringLiteral("INVALID_ARGUMENT")});
        });
        return;
    }
    QUrl url = documentUrl(path);
    QUrlQuery query;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        query.addQueryItem(QStringLiteral("updateMask.fieldPaths"),
                           QLatin1Char('`') + it.key() + QLatin1Char('`'));
    query.addQueryItem(QStringLiteral("currentDocument.exists"), QStringLiteral("true"));
    url.setQuery(query);
    sendJson("PATCH", url, {{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}, true,
             context,
             [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &) {
                 scheduleRefresh();
                 handler(error);
             });
}

void FirebaseBackend::decrementField(const QString &path, const QString &field, double amount,
                                     QObject *context, ErrorHandler handler)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    getDocument(path, this,
                [=, this](const std::optional<CloudError> &error, const DocumentSnapshot &doc) {
                    if (hadContext && !guard)
                        return;
                    if (error)
                        return handler(error);
                    if (!doc.exists || !FirestoreValue::isNumber(doc.fields.value(field)))
                        return handler(std::nullopt);
                    // The server adds atomically; the document must still exist.
                    const QString fieldPath = QLatin1Char('`') + field + QLatin1Char('`');
                    const QJsonObject write{
                        {QStringLiteral("update"),
                         QJsonObject{{QStringLiteral("name"), documentName(path)},
                                     {QStringLiteral("fields"), QJsonObject{}}}},
                        {QStringLiteral("updateMask"),
                         QJsonObject{{QStringLiteral("fieldPaths"), QJsonArray{}}}},
                        {QStringLiteral("updateTransforms"),
                         QJsonArray{QJsonObject{
                             {QStringLiteral("fieldPath"), fieldPath},
                             {QStringLiteral("increment"),
                              QJsonObject{{QStringLiteral("doubleValue"), -amount}}}}}},
                        {QStringLiteral("currentDocument"),
                         QJsonObject{{QStringLiteral("exists"), true}}},
                    };
                    QUrl url = documentUrl(QString());
                    url.setPath(url.path(QUrl::FullyDecoded).chopped(1) + QStringLiteral(":commit"),
                                QUrl::DecodedMode);
                    sendJson("POST", url,
                             {{QStringLiteral("writes"), QJsonArray{write}}}, true, this,
                             [=, this](const std::optional<CloudError> &e, int,
                                       const QJsonObject &) {
                                 scheduleRefresh();
                                 if (!hadContext || guard)
                                     handler(e);
                             });
                });
}

// --- live listeners

quint64 FirebaseBackend::addSnapshotListener(const QString &path, QObject *context,
                                             SnapshotHandler handler)
{
    const quint64 id = m_nextListener++;
    m_listeners.insert(id, Listener{path, context, std::move(handler), std::nullopt, false, false});
    post(this, [this, id] { readListener(id); });
    if (!m_pollTimer.isActive())
        m_pollTimer.start(m_pollInterval);
    return id;
}

void FirebaseBackend::removeSnapshotListener(quint64 id) { m_listeners.remove(id); }

void FirebaseBackend::readListener(quint64 id)
{
    auto it = m_listeners.find(id);
    if (it == m_listeners.end() || it->inFlight)
        return;
    if (!it->context) {
        m_listeners.erase(it);
        return;
    }
    it->inFlight = true;
    getDocument(it->path, this,
                [this, id](const std::optional<CloudError> &error, const DocumentSnapshot &snap) {
                    auto it = m_listeners.find(id);
                    if (it == m_listeners.end())
                        return;
                    it->inFlight = false;
                    if (error) {
                        ++m_failures;
                        // The first answer is due even when it failed: none.
                        if (!it->delivered && it->context) {
                            it->delivered = true;
                            SnapshotHandler h = it->handler;
                            h(std::nullopt);
                        }
                        return;
                    }
                    m_failures = 0;
                    if (it->delivered && it->last && it->last->exists == snap.exists &&
                        it->last->fields == snap.fields)
                        return;
                    it->delivered = true;
                    it->last = snap;
                    if (it->context) {
                        SnapshotHandler h = it->handler;
                        h(snap);
                    }
                });
}

void FirebaseBackend::pollListeners()
{
    const QList<quint64> ids = m_listeners.keys();
    for (quint64 id : ids)
        readListener(id);
    if (m_listeners.isEmpty())
        return;
    // Back off while the server fails: double per failure up to a minute.
    const int shift = qMin(m_failures, 5);
    m_pollTimer.start(qMin(kMaxPollInterval, m_pollInterval << shift));
}

void FirebaseBackend::scheduleRefresh()
{
    if (m_refreshQueued || m_listeners.isEmpty())
        return;
    m_refreshQueued = true;
    post(this, [this] {
        m_refreshQueued = false;
        const QList<quint64> ids = m_listeners.keys();
        for (quint64 id : ids)
            readListener(id);
    });
}

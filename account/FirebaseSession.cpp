/*
 * Holds the signed-in user with the id token, refresh token and expiry, and keeps them current
 * through the transport. Sign-in and refresh both store their tokens through acceptTokens;
 * sign-in, restore and verify then call lookup to fill in the user's name and providers. Callers
 * that need a valid token go through withToken, which refreshes when the expiry is near. With
 * m_keepSession set, the refresh token is also written to the keychain, from which restore()
 * rebuilds the session. Replies arrive later, so the user may have been cleared between a request
 * and its answer.
 */
#include "account/FirebaseSession.h"

#include "account/AccountLog.h"
#include "account/FirebaseTransport.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <qt6keychain/keychain.h>

namespace {
constexpr const char *kKeychainService = "Tavix";
} // namespace

FirebaseSession::FirebaseSession(const FirebaseOptions &options, bool keepSession,
                                 FirebaseTransport *transport, QObject *parent)
    : QObject(parent), m_options(options), m_keepSession(keepSession),
      m_authHost(qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST")), m_transport(transport)
{}

QUrl FirebaseSession::identityUrl(const QString &method) const
{
    // With an emulator host set, the request goes there over plain http and the real service's
    // host name becomes the first part of the path.
    QUrl url(m_authHost.isEmpty()
                 ? QStringLiteral("https://identitytoolkit.googleapis.com/v1/") + method
                 : QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/%2")
                       .arg(m_authHost, method));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_options.apiKey}});
    return url;
}

QUrl FirebaseSession::tokenUrl() const
{
    QUrl url(m_authHost.isEmpty()
                 ? QStringLiteral("https://securetoken.googleapis.com/v1/token")
                 : QStringLiteral("http://%1/securetoken.googleapis.com/v1/token").arg(m_authHost));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_options.apiKey}});
    return url;
}

// Calls fn at once when nobody is signed in or the token is still good, and otherwise after a
// refresh. Callers must cope with both. fn gets only an error or none; the token itself stays in
// m_idToken.
void FirebaseSession::withToken(ErrorHandler fn)
{
    if (!m_user) {
        fn(CloudError{QStringLiteral("Not signed in."), QStringLiteral("UNAUTHENTICATED")});
        return;
    }
    // The 300 seconds keep a token from running out while a request is under way. A token valid
    // for 3600 seconds is reused for about 55 minutes. An expiry that was never set or was cleared
    // is invalid and leads to a refresh.
    if (m_expiry.isValid() && QDateTime::currentDateTimeUtc().secsTo(m_expiry) > 300) {
        fn(std::nullopt);
        return;
    }
    refresh(std::move(fn));
}

void FirebaseSession::refresh(ErrorHandler done)
{
    // Queued before the check for a running refresh, so callers that arrive meanwhile share its
    // one request and its result.
    m_waitingForToken.append(std::move(done));
    if (m_refreshing)
        return;
    m_refreshing = true;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), m_refreshToken);
    m_transport->sendForm(
        tokenUrl(), form.query(QUrl::FullyEncoded).toUtf8(), this,
        [this](const std::optional<CloudError> &error, int, const QJsonObject &body) {
            // Lowered before the waiting handlers run, so that one of them can start another
            // refresh.
            m_refreshing = false;
            if (!error) {
                // The new tokens are stored before the handlers run, since those go on to use
                // them. After an error the old tokens stay as they were.
                acceptTokens(body.value(QLatin1String("user_id")).toString(),
                             body.value(QLatin1String("id_token")).toString(),
                             body.value(QLatin1String("refresh_token")).toString(),
                             body.value(QLatin1String("expires_in")).toString().toLongLong());
            }
            // The list is emptied before the calls because a handler may call refresh() again and
            // append to it. Looping over the member itself could then break the iteration.
            const auto waiting = std::exchange(m_waitingForToken, {});
            for (const auto &fn : waiting)
                fn(error);
        });
}

void FirebaseSession::acceptTokens(const QString &uid, const QString &idToken,
                                   const QString &refreshToken, qint64 expiresIn)
{
    // An empty uid leaves the current user alone. Otherwise only the uid is set, so a refresh
    // keeps the name and providers already known.
    if (!uid.isEmpty()) {
        if (!m_user)
            m_user = CloudUser{};
        m_user->uid = uid;
    }
    m_idToken = idToken;
    // A reply without a refresh token keeps the old one, and an unchanged token is not written
    // again, which spares a keychain write at each refresh.
    if (!refreshToken.isEmpty() && refreshToken != m_refreshToken) {
        m_refreshToken = refreshToken;
        storeRefreshToken();
    }
    // The lifetime arrives as a string; if it is missing or unreadable it parses to 0, and one
    // hour is assumed.
    m_expiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : 3600);
}

void FirebaseSession::lookup(ErrorHandler done)
{
    m_transport->sendJson(
        "POST", identityUrl(QStringLiteral("accounts:lookup")),
        {{QStringLiteral("idToken"), m_idToken}}, QString(), this,
        [this, done](const std::optional<CloudError> &error, int, const QJsonObject &body) {
            if (error)
                return done(error);
            // A reply without users ends up as an empty object here, so it is reported as
            // USER_NOT_FOUND below. The same answer is given when m_user was cleared while the
            // request was out.
            const QJsonObject u = body.value(QLatin1String("users")).toArray().first().toObject();
            if (u.isEmpty() || !m_user)
                return done(
                    CloudError{QStringLiteral("No such user."), QStringLiteral("USER_NOT_FOUND")});
            if (u.value(QLatin1String("disabled")).toBool())
                return done(CloudError{QStringLiteral("The user account has been disabled."),
                                       QStringLiteral("USER_DISABLED")});
            const QString name = u.value(QLatin1String("displayName")).toString();
            if (!name.isEmpty())
                m_user->displayName = name;
            // Rebuilt from each reply, so repeated lookups don't pile up duplicates.
            m_user->providers.clear();
            for (const QJsonValue &p : u.value(QLatin1String("providerUserInfo")).toArray()) {
                const QJsonObject o = p.toObject();
                m_user->providers.append({o.value(QLatin1String("providerId")).toString(),
                                          o.value(QLatin1String("rawId")).toString()});
            }
            done(std::nullopt);
        });
}

void FirebaseSession::signInWithIdp(const QString &providerId, const QString &idToken,
                                    const QString &accessToken, QObject *context,
                                    UserHandler handler)
{
    // The provider's tokens travel as a form-encoded string inside the JSON body, hence the full
    // encoding here.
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
    // The request is bound to this object and not to the context. If the context dies meanwhile,
    // the sign-in still completes and is announced; only the handler is skipped.
    QPointer<QObject> guard(context);
    m_transport->sendJson(
        "POST", identityUrl(QStringLiteral("accounts:signInWithIdp")), body, QString(), this,
        [this, guard, handler](const std::optional<CloudError> &error, int,
                               const QJsonObject &reply) {
            if (!error && reply.value(QLatin1String("localId")).toString().isEmpty()) {
                if (guard)
                    handler(CloudError{QStringLiteral("The sign-in answer held no user."), {}},
                            std::nullopt);
                return;
            }
            if (error) {
                if (guard)
                    handler(error, std::nullopt);
                return;
            }
            // Starts from a fresh user, because acceptTokens would keep the name and providers of
            // one already present. It has to come before that call.
            m_user = CloudUser{};
            const QString name = reply.value(QLatin1String("displayName")).toString();
            if (!name.isEmpty())
                m_user->displayName = name;
            acceptTokens(reply.value(QLatin1String("localId")).toString(),
                         reply.value(QLatin1String("idToken")).toString(),
                         reply.value(QLatin1String("refreshToken")).toString(),
                         reply.value(QLatin1String("expiresIn")).toString().toLongLong());
            lookup([this, guard, handler](const std::optional<CloudError> &lookupError) {
                // The tokens are already accepted, so a lookup error is passed on only if the user
                // has been cleared meanwhile. Otherwise the sign-in is reported as done, perhaps
                // with an empty provider list.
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

// Forgets the session in memory and, when sessions are kept, in the keychain too. It emits
// nothing, so the caller has to announce the change, as signOut and finishRestore do.
void FirebaseSession::clear()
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

void FirebaseSession::verify(QObject *context, ErrorHandler handler)
{
    QPointer<QObject> guard(context);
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

QString FirebaseSession::keychainKey() const
{
    // The project id is part of the key, so sessions of different projects don't overwrite one
    // another.
    return QStringLiteral("firebase-refresh-token/") + m_options.projectId;
}

void FirebaseSession::storeRefreshToken()
{
    if (!m_keepSession || m_refreshToken.isEmpty())
        return;
    auto *job = new QKeychain::WritePasswordJob(QLatin1String(kKeychainService), this);
    job->setKey(keychainKey());
    job->setTextData(m_refreshToken);
    // Without a keychain the session is simply not kept; the error holds no secret.
    connect(job, &QKeychain::Job::finished, this, [job] {
        if (job->error() != QKeychain::NoError)
            qCDebug(lcAccount, "Session not kept: %s", qPrintable(job->errorString()));
    });
    job->start();
}

void FirebaseSession::restore()
{
    // Raised before the keychain job starts, so that restoring() is true for the whole wait.
    m_restoring = true;
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kKeychainService), this);
    job->setKey(keychainKey());
    auto finishRestore = [this] {
        // Lowered before the signals, so a listener that asks restoring() from its slot gets
        // false. Both signals are emitted even when no session was found, because listeners added
        // during the restore are still waiting for their first answer.
        m_restoring = false;
        emit authStateChanged();
        emit sessionRestored();
    };
    connect(job, &QKeychain::Job::finished, this, [this, job, finishRestore] {
        // A failed read counts as no stored token, and the restore ends with nobody signed in.
        const QString token = job->error() == QKeychain::NoError ? job->textData() : QString();
        if (token.isEmpty())
            return finishRestore();
        m_refreshToken = token;
        // Until the refresh brings the uid, the user exists with an empty one; restoring() is true
        // during that time.
        m_user = CloudUser{};
        refresh([this, finishRestore](const std::optional<CloudError> &error) {
            if (error) {
                // An unreachable server keeps the stored session for the next start; a
                // refusal forgets it.
                if (error->code == QLatin1String("UNAVAILABLE")) {
                    // Reset by hand because clear() would also delete the keychain entry, which
                    // has to survive for the next start.
                    m_user.reset();
                    m_idToken.clear();
                    m_refreshToken.clear();
                } else {
                    clear();
                }
                return finishRestore();
            }
            lookup([this, finishRestore](const std::optional<CloudError> &e) {
                if (e)
                    clear();
                finishRestore();
            });
        });
    });
    job->start();
}

/*
 * Drives the Firestore and Auth emulators from tests through blocking HTTP calls made with the
 * owner's rights. loadEnvironment() has to run first: it puts the hosts into the process
 * environment, from which the admin URLs are built. Those methods all go through request(), which
 * waits for the reply, and the ones that return a result take HTTP status 200 as success. signIn()
 * instead goes through the backend under test, with a token made by fakeIdToken(), and its user id
 * can be passed on to disableUser().
 */
#pragma once

#include "account/FirebaseBackend.h"
#include "account/FirestoreValue.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

// The emulators started by the CTest fixture, and their owner's side: seeding documents past
// the access rules and changing accounts, as the project's administrators would.
class EmulatorAdmin {
public:
    // Shared by options() and the admin URLs, so that the backend under test and this class work
    // on the same documents and accounts.
    static constexpr const char *project = "demo-tavix";

    // What the app would read from its options file, for the emulators' demo project.
    static FirebaseOptions options()
    {
        FirebaseOptions o;
        o.apiKey = QStringLiteral("fake-api-key");
        o.projectId = QLatin1String(project);
        o.clientId = QStringLiteral("tavix-test.apps.googleusercontent.com");
        return o;
    }

    // Signs the backend in as the emulator's user `sub` through `provider`; the user's id, or
    // empty when the sign-in failed (the failure is logged).
    static QString signIn(FirebaseBackend &backend, const QString &sub,
                          const QString &provider = QStringLiteral("google.com"))
    {
        QString uid;
        bool done = false;
        backend.signInWithIdp(
            provider, fakeIdToken(sub, QStringLiteral("Ada Test")), {}, &backend,
            [&](const std::optional<CloudError> &error, const std::optional<CloudUser> &user) {
                if (error)
                    qWarning() << "sign-in failed:" << error->message;
                if (user)
                    uid = user->uid;
                done = true;
            });
        // The macro leaves its function with a bare `return;` on failure, which a function
        // returning QString cannot contain, hence the lambda. After a timeout the test is marked
        // failed and the id returned is empty.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
        return uid;
    }

    // Why the fixture could not start the emulators on this machine; empty when it did.
    static QString skipReason()
    {
        QFile skipped(qEnvironmentVariable("TAVIX_EMULATOR_STATE") + QStringLiteral("/skipped"));
        if (!skipped.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(skipped.readAll()).trimmed();
    }

    // Reads the hosts the fixture wrote and exports them for the code under test.
    static bool loadEnvironment()
    {
        QFile env(qEnvironmentVariable("TAVIX_EMULATOR_STATE") + QStringLiteral("/env"));
        if (!env.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : env.readAll().split('\n')) {
            // Only the first '=' splits, so "A=b=c" sets A to "b=c"; blank lines and lines without
            // a name are passed over.
            const int eq = line.indexOf('=');
            if (eq > 0)
                qputenv(line.left(eq).constData(), line.mid(eq + 1));
        }
        return qEnvironmentVariableIsSet("FIRESTORE_EMULATOR_HOST") &&
               qEnvironmentVariableIsSet("FIREBASE_AUTH_EMULATOR_HOST");
    }

    static QString firestore() { return qEnvironmentVariable("FIRESTORE_EMULATOR_HOST"); }
    static QString auth() { return qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"); }

    // Blocks in a nested event loop, so other events are handled meanwhile. `status` becomes 0
    // when no HTTP answer came, and a reply that is not a JSON object gives an empty one.
    QJsonObject request(const QByteArray &verb, const QUrl &url, const QJsonObject &body = {},
                        int *status = nullptr)
    {
        QNetworkRequest r(url);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // The emulators take this fixed token as the owner's, which is what lifts the access
        // rules.
        r.setRawHeader("Authorization", "Bearer owner");
        QNetworkReply *reply = m_network.sendCustomRequest(
            r, verb, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Deletion waits for an outer event loop, so the reply can still be read below.
        reply->deleteLater();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    QUrl documentUrl(const QString &path) const
    {
        // `path` is relative to the database root and alternates collection and document, as in
        // "users/u1".
        return QUrl(QStringLiteral("http://%1/v1/projects/%2/databases/(default)/documents/%3")
                        .arg(firestore(), QLatin1String(project), path));
    }

    // Creates the document if it is missing. Without an update mask the PATCH replaces it whole:
    // fields absent from the map are removed.
    bool setDocument(const QString &path, const QVariantMap &fields)
    {
        int status = 0;
        request("PATCH", documentUrl(path),
                {{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}, &status);
        return status == 200;
    }

    // Any status but 200 gives nullopt, whereas a document without fields gives an empty map.
    std::optional<QVariantMap> document(const QString &path)
    {
        int status = 0;
        const QJsonObject o = request("GET", documentUrl(path), {}, &status);
        if (status != 200)
            return std::nullopt;
        return FirestoreValue::decodeFields(o.value(QLatin1String("fields")).toObject());
    }

    bool deleteDocument(const QString &path)
    {
        int status = 0;
        request("DELETE", documentUrl(path), {}, &status);
        return status == 200;
    }

    void clearFirestore()
    {
        request("DELETE", QUrl(QStringLiteral("http://%1/emulator/v1/projects/%2/databases/"
                                              "(default)/documents")
                                   .arg(firestore(), QLatin1String(project))));
    }

    void clearAccounts()
    {
        request("DELETE", QUrl(QStringLiteral("http://%1/emulator/v1/projects/%2/accounts")
                                   .arg(auth(), QLatin1String(project))));
    }

    // The account stays in place, but the emulator refuses its further sign-ins.
    bool disableUser(const QString &uid)
    {
        int status = 0;
        request("POST",
                QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/projects/%2/"
                                    "accounts:update")
                         .arg(auth(), QLatin1String(project))),
                {{QStringLiteral("localId"), uid}, {QStringLiteral("disableUser"), true}}, &status);
        return status == 200;
    }

    // An unsigned identity token, as the Auth emulator accepts for any provider.
    static QString fakeIdToken(const QString &sub, const QString &name)
    {
        auto b64 = [](const QJsonObject &o) {
            return QJsonDocument(o)
                .toJson(QJsonDocument::Compact)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        // The final dot ends the payload and is followed by an empty signature; a token needs all
        // three parts even when unsigned. The email is built from `sub`, so different users get
        // different ones.
        return QString::fromLatin1(b64({{"alg", "none"}, {"typ", "JWT"}}) + '.' +
                                   b64({{"sub", sub},
                                        {"name", name},
                                        {"email", sub + QStringLiteral("@example.com")},
                                        {"email_verified", true}}) +
                                   '.');
    }

private:
    QNetworkAccessManager m_network;
};

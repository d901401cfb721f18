/*
 * Reads, writes and queries Firestore documents by turning each call into a REST request and its
 * JSON answer into snapshots or raw objects. Requests go through send, which has the session renew
 * the id token if needed before the transport takes over, and which drops the answer if the
 * caller's context has died. Plain writes patch one document, while the balance operations first
 * read and then post a commit, so that the server does the arithmetic. Callbacks that handle a
 * write's answer emit written() before they call the caller's handler.
 */
#include "account/FirestoreDocuments.h"

#include "account/FirebaseSession.h"
#include "account/FirestoreValue.h"

#include <QJsonArray>
#include <QUrlQuery>

// The emulator host is read once, so changing the variable later has no effect on this object. The
// session and the transport are kept as plain pointers and must outlive it.
FirestoreDocuments::FirestoreDocuments(const QString &projectId, FirebaseSession *session,
                                       FirebaseTransport *transport, QObject *parent)
    : QObject(parent), m_projectId(projectId),
      m_host(qEnvironmentVariable("FIRESTORE_EMULATOR_HOST")), m_session(session),
      m_transport(transport)
{}

// With the project "demo", "users/u1" becomes
// "projects/demo/databases/(default)/documents/users/u1". An empty path leaves a trailing slash,
// which pathFromName needs for its prefix and commitUrl cuts off.
QString FirestoreDocuments::documentName(const QString &path) const
{
    return QStringLiteral("projects/%1/databases/(default)/documents/%2").arg(m_projectId, path);
}

QUrl FirestoreDocuments::documentUrl(const QString &path) const
{
    QUrl url(m_host.isEmpty() ? QStringLiteral("https://firestore.googleapis.com")
                              : QStringLiteral("http://") + m_host);
    // Paths were checked; the decoded mode escapes what a segment may still hold.
    url.setPath(QStringLiteral("/v1/") + documentName(path), QUrl::DecodedMode);
    return url;
}

// The inverse of documentName; a name from another project or database gives an empty string.
QString FirestoreDocuments::pathFromName(const QString &name) const
{
    const QString prefix = documentName(QString());
    return name.startsWith(prefix) ? name.mid(prefix.size()) : QString();
}

// For documents the server did return, hence exists is set without a check; get builds the
// snapshot of a missing one itself.
DocumentSnapshot FirestoreDocuments::snapshotFrom(const QJsonObject &document) const
{
    DocumentSnapshot s;
    s.path = pathFromName(document.value(QLatin1String("name")).toString());
    s.exists = true;
    s.fields = FirestoreValue::decodeFields(document.value(QLatin1String("fields")).toObject());
    return s;
}

// The request may leave later than this call, so everything it needs is captured by value. Without
// a signed-in user it goes out at once, with whatever idToken() holds, and the server's access
// rules decide.
void FirestoreDocuments::send(const QByteArray &verb, const QUrl &url, const QJsonObject &body,
                              QObject *context, FirebaseTransport::JsonHandler handler)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    // The context may be gone once a token refresh is done: it is checked when the answer
    // is there.
    auto guarded = [guard, hadContext, handler](const std::optional<CloudError> &error, int status,
                                                const QJsonObject &reply) {
        if (!hadContext || guard)
            handler(error, status, reply);
    };
    auto sendNow = [this, verb, url, body, guarded](const std::optional<CloudError> &tokenError) {
        if (tokenError) {
            // Queued, so that this error reaches the handler from the event loop even if withToken
            // calls back at once; status 0 says that no request was sent.
            QMetaObject::invokeMethod(
                this, [guarded, tokenError] { guarded(tokenError, 0, {}); }, Qt::QueuedConnection);
            return;
        }
        // The token is read only now, after a possible refresh; reading it earlier could send the
        // old one. The transport gets no context because guarded makes that check itself.
        m_transport->sendJson(verb, url, body, m_session->idToken(), nullptr, guarded);
    };
    if (m_session->user())
        m_session->withToken(sendNow);
    else
        sendNow(std::nullopt);
}

void FirestoreDocuments::get(const QString &path, QObject *context, DocumentHandler handler)
{
    send("GET", documentUrl(path), {}, context,
         [this, path, handler](const std::optional<CloudError> &error, int status,
                               const QJsonObject &body) {
             // A missing document is an answer, not a failure. This test must come first, since
             // the transport sets an error for a 404 as well.
             if (status == 404)
                 return handler(std::nullopt, DocumentSnapshot{path, false, {}});
             if (error)
                 return handler(error, DocumentSnapshot{path, false, {}});
             DocumentSnapshot snap = snapshotFrom(body);
             // The caller gets back exactly the path it asked for, whatever name the server sent.
             snap.path = path;
             handler(std::nullopt, snap);
         });
}

void FirestoreDocuments::list(const QString &collectionPath, QObject *context, ListHandler handler)
{
    QUrl url = documentUrl(collectionPath);
    // One page: every caller wants the first documents only.
    url.setQuery(QUrlQuery{{QStringLiteral("pageSize"), QStringLiteral("100")}});
    send("GET", url, {}, context,
         [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &body) {
             QList<DocumentSnapshot> docs;
             if (error)
                 return handler(error, docs);
             // An empty collection comes back without "documents", which gives an empty list and
             // no error.
             for (const QJsonValue &d : body.value(QLatin1String("documents")).toArray())
                 docs.append(snapshotFrom(d.toObject()));
             handler(std::nullopt, docs);
         });
}

// A patch without an update mask replaces the whole document: stored fields that are not in the
// map are lost, and a missing document is created. Use update to keep the other fields.
void FirestoreDocuments::set(const QString &path, const QVariantMap &fields, QObject *context,
                             ErrorHandler handler)
{
    send("PATCH", documentUrl(path),
         {{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}, context,
         [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &) {
             emit written();
             handler(error);
         });
}

void FirestoreDocuments::update(const QString &path, const QVariantMap &fields, QObject *context,
                                ErrorHandler handler)
{
    QUrl url = documentUrl(path);
    QUrlQuery query;
    // Backticks make the server read a key as one field name, so "a.b" is not taken as b inside a.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        query.addQueryItem(QStringLiteral("updateMask.fieldPaths"),
                           QLatin1Char('`') + it.key() + QLatin1Char('`'));
    query.addQueryItem(QStringLiteral("currentDocument.exists"), QStringLiteral("true"));
    url.setQuery(query);
    send("PATCH", url, {{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}, context,
         [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &) {
             emit written();
             handler(error);
         });
}

// Reads the document only to see whether there is a number to lower. The value read is not used
// for the sum, so a change made by another device between the read and the commit is not lost.
void FirestoreDocuments::decrement(const QString &path, const QString &field, double amount,
                                   QObject *context, ErrorHandler handler)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    get(path, this, [=, this](const std::optional<CloudError> &error, const DocumentSnapshot &doc) {
        // If the caller has gone by the time the read ends, nothing is written.
        if (hadContext && !guard)
            return;
        if (error)
            return handler(error);
        // An increment on a missing or non-numeric field would set it to -amount, so such a
        // document is left alone and the call ends without an error and without written().
        if (!doc.exists || !FirestoreValue::isNumber(doc.fields.value(field)))
            return handler(std::nullopt);
        // This object is the context here, so written() is emitted even when the caller has gone;
        // only the handler depends on the guard.
        send("POST", commitUrl(),
             {{QStringLiteral("writes"), QJsonArray{decrementWrite(path, field, amount)}}}, this,
             [=, this](const std::optional<CloudError> &e, int, const QJsonObject &) {
                 emit written();
                 if (!hadContext || guard)
                     handler(e);
             });
    });
}

// The commit address hangs on the documents root: ".../documents/" loses its slash and becomes
// ".../documents:commit".
QUrl FirestoreDocuments::commitUrl() const
{
    QUrl url = documentUrl(QString());
    url.setPath(url.path(QUrl::FullyDecoded).chopped(1) + QStringLiteral(":commit"),
                QUrl::DecodedMode);
    return url;
}

QJsonObject FirestoreDocuments::decrementWrite(const QString &path, const QString &field,
                                               double amount, const QVariantMap &fields) const
{
    // The server adds atomically; the document must still exist.
    const QString fieldPath = QLatin1Char('`') + field + QLatin1Char('`');
    // The mask is sent even when it is empty. It then says that no plain field changes, whereas a
    // write without a mask would replace the whole document with the given fields.
    QJsonArray mask;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        mask.append(QLatin1Char('`') + it.key() + QLatin1Char('`'));
    // An amount of 2.5 is sent as an increment of -2.5, so a negative amount raises the number.
    // The transform applies in the same write as the masked fields.
    return {
        {QStringLiteral("update"),
         QJsonObject{{QStringLiteral("name"), documentName(path)},
                     {QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}},
        {QStringLiteral("updateMask"), QJsonObject{{QStringLiteral("fieldPaths"), mask}}},
        {QStringLiteral("updateTransforms"),
         QJsonArray{QJsonObject{{QStringLiteral("fieldPath"), fieldPath},
                                {QStringLiteral("increment"),
                                 QJsonObject{{QStringLiteral("doubleValue"), -amount}}}}}},
        {QStringLiteral("currentDocument"), QJsonObject{{QStringLiteral("exists"), true}}},
    };
}

// Ends in one of three ways: created is true after the commit, false without an error when the
// record was there already, or false with an error. Repeating a call with the same path therefore
// does not lower the number twice.
void FirestoreDocuments::createAndDecrement(const QString &path, const QVariantMap &fields,
                                            const QString &decrementPath, const QString &field,
                                            double amount, QObject *context, CreateHandler handler)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    // Guards only the answer: once started, the read and the commit go on even if the caller's
    // context dies.
    auto reply = [=](const std::optional<CloudError> &error, bool created) {
        if (!hadContext || guard)
            handler(error, created);
    };
    get(decrementPath, this,
        [=, this](const std::optional<CloudError> &error, const DocumentSnapshot &doc) {
            if (error)
                return reply(error, false);
            // The record is created only if absent, in the same commit as the balance change:
            // both happen or neither.
            QJsonArray writes{QJsonObject{
                {QStringLiteral("update"),
                 QJsonObject{{QStringLiteral("name"), documentName(path)},
                             {QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}},
                {QStringLiteral("currentDocument"), QJsonObject{{QStringLiteral("exists"), false}}},
            }};
            // The lowered document names the one created below it: the access rules let a
            // balance go down only for a record created in the same commit.
            QVariantMap naming;
            // For "users/u1/records/r7" below "users/u1" this stores "records/r7". The added slash
            // keeps "users/u10/..." from passing as a path below "users/u1".
            if (const QString below = decrementPath + QLatin1Char('/'); path.startsWith(below))
                naming.insert(QStringLiteral("lastRecord"), path.mid(below.size()));
            // Without a number to lower, the record is still created, alone in the commit.
            if (doc.exists && FirestoreValue::isNumber(doc.fields.value(field)))
                writes.append(decrementWrite(decrementPath, field, amount, naming));
            send("POST", commitUrl(), {{QStringLiteral("writes"), writes}}, this,
                 [=, this](const std::optional<CloudError> &e, int, const QJsonObject &) {
                     emit written();
                     if (!e)
                         return reply(std::nullopt, true);
                     // The precondition failed the whole commit, so the number was not lowered
                     // either.
                     if (e->code == QLatin1String("ALREADY_EXISTS"))
                         return reply(std::nullopt, false);
                     // The rules refuse to write over a record before its precondition is
                     // checked; either way only an existing record means "booked".
                     if (e->code != QLatin1String("FAILED_PRECONDITION") &&
                         e->code != QLatin1String("PERMISSION_DENIED"))
                         return reply(e, false);
                     get(path, this,
                         [=](const std::optional<CloudError> &, const DocumentSnapshot &record) {
                             // If this read fails too, exists is false and the caller gets the
                             // commit's error, not the read's.
                             reply(record.exists ? std::nullopt : e, false);
                         });
                 });
        });
}

// Passes the write objects on as they are; keeping within the server's limit is up to the caller.
void FirestoreDocuments::commit(const QJsonArray &writes, QObject *context, ErrorHandler handler)
{
    send("POST", commitUrl(), {{QStringLiteral("writes"), writes}}, context,
         [this, handler](const std::optional<CloudError> &error, int, const QJsonObject &) {
             emit written();
             handler(error);
         });
}

// The method name is appended to the parent path: "users/u1" gives
// ".../documents/users/u1:runQuery". An empty parent leaves a trailing slash, which has to go
// first to give ".../documents:runQuery".
void FirestoreDocuments::runQuery(const QString &parentPath, const QJsonObject &structuredQuery,
                                  QObject *context, QueryHandler handler)
{
    QUrl url = documentUrl(parentPath);
    QString path = url.path(QUrl::FullyDecoded);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral(":runQuery"), QUrl::DecodedMode);
    send("POST", url, {{QStringLiteral("structuredQuery"), structuredQuery}}, context,
         [handler](const std::optional<CloudError> &error, int, const QJsonObject &body) {
             QList<QJsonObject> docs;
             if (error)
                 return handler(error, docs);
             // The answer is a stream of results; those without a document only say when.
             for (const QJsonValue &item : body.value(QLatin1String("array")).toArray()) {
                 const QJsonObject doc =
                     item.toObject().value(QLatin1String("document")).toObject();
                 if (!doc.isEmpty())
                     docs.append(doc);
             }
             handler(std::nullopt, docs);
         });
}

/*
 * Implements the backend by handing each call to one of three helpers: the session for users and
 * tokens, the documents object for reads and writes, and the poller for live listeners. Document
 * calls first pass their paths through refusedPath, which answers a malformed one itself, so
 * nothing is sent for it. The helpers share one transport, and their signals are wired in the
 * constructor: session changes go out as this object's own signals, and a write makes the poller
 * read again soon.
 */
#include "account/FirebaseBackend.h"

// The session receives a pointer to the transport, and the documents object receives pointers to
// both. The members must stay declared in this order, so that what is pointed to is built first
// and destroyed last.
FirebaseBackend::FirebaseBackend(const FirebaseOptions &options, bool keepSession, QObject *parent)
    : CloudBackend(parent), m_options(options), m_transport(options.apiKey),
      m_session(options, keepSession, &m_transport),
      m_documents(options.projectId, &m_session, &m_transport), m_listeners(this)
{
    connect(&m_session, &FirebaseSession::authStateChanged, this, &CloudBackend::authStateChanged);
    connect(&m_session, &FirebaseSession::sessionRestored, this, &CloudBackend::sessionRestored);
    connect(&m_documents, &FirestoreDocuments::written, &m_listeners, &SnapshotPoller::refreshSoon);
    // Started after the connects so that the signals of the restore are passed on. It raises the
    // restoring flag at once, which makes addAuthStateListener wait for authStateChanged and not
    // post the current user.
    if (keepSession)
        m_session.restore();
}

FirebaseBackend::~FirebaseBackend() = default;

void FirebaseBackend::setPollInterval(int milliseconds)
{
    m_listeners.setInterval(milliseconds);
}

// True means that the path was bad and refuse has been queued, so the caller must return without
// using its handler again. False means that nothing was posted and the caller goes on.
bool FirebaseBackend::refusedPath(const QString &path, bool document, QObject *context,
                                  const std::function<void(const CloudError &)> &refuse)
{
    if (isValidPath(path, document))
        return false;
    const CloudError error{QStringLiteral("Invalid path: ") + path,
                           QStringLiteral("INVALID_ARGUMENT")};
    post(context, [refuse, error] { refuse(error); });
    return true;
}

// --- authentication

void FirebaseBackend::signInWithGoogle(const QString &idToken, const QString &accessToken,
                                       QObject *context, UserHandler handler)
{
    signInWithIdp(QStringLiteral("google.com"), idToken, accessToken, context, std::move(handler));
}

void FirebaseBackend::signInWithIdp(const QString &providerId, const QString &idToken,
                                    const QString &accessToken, QObject *context,
                                    UserHandler handler)
{
    m_session.signInWithIdp(providerId, idToken, accessToken, context, std::move(handler));
}

void FirebaseBackend::signOut(QObject *context, ErrorHandler handler)
{
    // Read before clear(), which drops the user; a sign-out with nobody signed in then announces
    // no change.
    const bool wasSignedIn = m_session.user().has_value();
    m_session.clear();
    // Queued ahead of the handler, so on one thread the listeners hear of the change first. By
    // then currentUser() is already empty.
    if (wasSignedIn)
        post(this, [this] { emit authStateChanged(); });
    post(context, [handler] { handler(std::nullopt); });
}

void FirebaseBackend::verifySession(QObject *context, ErrorHandler handler)
{
    // Without a user there is no session to refresh, so this reports no error and sends nothing.
    if (!m_session.user()) {
        post(context, [handler] { handler(std::nullopt); });
        return;
    }
    m_session.verify(context, std::move(handler));
}

// --- documents

void FirebaseBackend::getDocument(const QString &path, QObject *context, DocumentHandler handler)
{
    if (refusedPath(path, true, context, [handler, path](const CloudError &error) {
            // The refusal still carries the path, with exists false, so a handler can tell which
            // read it belongs to.
            handler(error, DocumentSnapshot{path, false, {}});
        }))
        return;
    m_documents.get(path, context, std::move(handler));
}

void FirebaseBackend::listDocuments(const QString &collectionPath, QObject *context,
                                    ListHandler handler)
{
    if (refusedPath(collectionPath, false, context,
                    [handler](const CloudError &error) { handler(error, {}); }))
        return;
    m_documents.list(collectionPath, context, std::move(handler));
}

void FirebaseBackend::setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                                  ErrorHandler handler)
{
    if (refusedPath(path, true, context, [handler](const CloudError &error) { handler(error); }))
        return;
    m_documents.set(path, fields, context, std::move(handler));
}

void FirebaseBackend::updateDocument(const QString &path, const QVariantMap &fields,
                                     QObject *context, ErrorHandler handler)
{
    if (refusedPath(path, true, context, [handler](const CloudError &error) { handler(error); }))
        return;
    m_documents.update(path, fields, context, std::move(handler));
}

void FirebaseBackend::decrementField(const QString &path, const QString &field, double amount,
                                     QObject *context, ErrorHandler handler)
{
    if (refusedPath(path, true, context, [handler](const CloudError &error) { handler(error); }))
        return;
    m_documents.decrement(path, field, amount, context, std::move(handler));
}

void FirebaseBackend::createAndDecrement(const QString &path, const QVariantMap &fields,
                                         const QString &decrementPath, const QString &field,
                                         double amount, QObject *context, CreateHandler handler)
{
    const auto refuse = [handler](const CloudError &error) { handler(error, false); };
    // The || stops at the first refused path, so the handler gets one refusal even when both paths
    // are malformed.
    if (refusedPath(path, true, context, refuse) ||
        refusedPath(decrementPath, true, context, refuse))
        return;
    m_documents.createAndDecrement(path, fields, decrementPath, field, amount, context,
                                   std::move(handler));
}

// --- live listeners

quint64 FirebaseBackend::addSnapshotListener(const QString &path, QObject *context,
                                             SnapshotHandler handler)
{
    return m_listeners.add(path, context, std::move(handler));
}

void FirebaseBackend::removeSnapshotListener(quint64 id)
{
    m_listeners.remove(id);
}

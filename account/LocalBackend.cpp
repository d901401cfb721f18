/*
 * Implements the cloud backend on a document store on this machine, with one fixed user and a
 * stored sign-in flag. Requests work on the store at once and hand their results to post for
 * delivery. Document changes run inside a store transaction and then ask for a refresh, which
 * compares each listener's last snapshot with the store and reports differences. Changes by other
 * users of the store reach the same refresh through changedByOthers. The balance and the usage
 * records together give the budget.
 */
#include "account/LocalBackend.h"

#include "account/FirestoreValue.h"

#include "core/Utils.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// Part of the stored paths, as in "tokenUsage/local-user": with another value, existing records
// would no longer be found.
constexpr const char *kLocalUid = "local-user";
// The settings version this backend last announced itself.
constexpr const char *kAnnouncedVersionKey = "announcedVersion";

// Tries the full name, then the login name, then USER. A comment field of "Full Name,Room 5" gives
// "Full Name"; a blank one falls through to the login name.
QString osAccountName()
{
    if (const passwd *pw = getpwuid(getuid())) {
        // The full name is the first comma-separated item of the comment field.
        const QString full = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0);
        if (!full.trimmed().isEmpty())
            return full.trimmed();
        if (pw->pw_name && *pw->pw_name)
            return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

CloudError badPath(const QString &path)
{
    return CloudError{QStringLiteral("Invalid path: ") + path, QStringLiteral("INVALID_ARGUMENT")};
}

// Nothing delivered yet never counts as the same. The path is not compared because both snapshots
// belong to one listener.
bool sameSnapshot(const std::optional<DocumentSnapshot> &a, const DocumentSnapshot &b)
{
    return a && a->exists == b.exists && a->fields == b.fields;
}

} // namespace

LocalBackend::LocalBackend(const QString &dataFolder, QObject *parent)
    : CloudBackend(parent), m_store(dataFolder, QLatin1String(fileName))
{
    if (m_store.isOpen()) {
        // Seeding comes first: it writes the running version, so on a newly seeded store the next
        // call finds nothing to bring forward.
        m_store.seedOnce([this] { return seed(); });
        rememberRunningVersion();
    }
    connect(&m_store, &LocalDocumentStore::changedByOthers, this, &LocalBackend::refreshListeners);
}

LocalBackend::~LocalBackend() = default;

void LocalBackend::rememberRunningVersion()
{
    // The local backend announces the version that runs it. Only a version this backend wrote
    // itself is brought forward after an upgrade (a store seeded before this was remembered
    // counts as such); one that someone else announced stays as it is.
    const QString running = Utils::appVersion();
    const QString settings = QLatin1String(settingsPath);
    DocumentSnapshot doc;
    // read returns an error when it fails, so a true result here means failure.
    if (m_store.read(settings, &doc) || !doc.exists)
        return;
    const QVariant announced = doc.fields.value(QStringLiteral("version"));
    if (announced.typeId() != QMetaType::QString || announced.toString() == running)
        return;
    QString written;
    // With "1.2" in the settings and "1.2" remembered, a running "1.3" replaces both. With "9.0"
    // in the settings and "1.2" remembered, someone else wrote it and it stays. No remembered
    // value lets the update go on.
    if (m_store.meta(QLatin1String(kAnnouncedVersionKey), &written) &&
        written != announced.toString())
        return;
    // The remembered version moves only after the settings were written, so it does not claim an
    // announcement that failed.
    if (!m_store.writeFields(settings, {{QStringLiteral("version"), running}}))
        m_store.setMeta(QLatin1String(kAnnouncedVersionKey), running);
}

// True only when all four writes worked; the chain stops at the first failure. writeFields returns
// an error and is negated, while setMeta returns success.
bool LocalBackend::seed()
{
    bool ok = false;
    double balance = qEnvironmentVariable("TAVIX_LOCAL_BALANCE_CENTS").toDouble(&ok);
    // An unset or unreadable amount leaves ok false. The finite check is separate because text
    // such as "inf" parses successfully.
    if (!ok || !qIsFinite(balance))
        balance = defaultBalanceCents;
    const QString settings = QLatin1String(settingsPath);
    const QString running = Utils::appVersion();
    return !m_store.writeFields(settings, {{QStringLiteral("version"), running},
                                           {QStringLiteral("increasePercentage"), qint64(0)}}) &&
           m_store.setMeta(QLatin1String(kAnnouncedVersionKey), running) &&
           !m_store.writeFields(QStringLiteral("tokenUsage/") + localUid(),
                                {{QStringLiteral("currentBalance"), balance}}) &&
           m_store.setMeta(QStringLiteral("signedIn"), QStringLiteral("1"));
}

// Prepares a data folder through a short-lived backend, whose constructor seeds the store before
// the values here are set. Returns an empty string on success, otherwise the reason.
QString LocalBackend::writeFixture(const QString &dataFolder, bool signedIn,
                                   std::optional<double> balanceCents)
{
    LocalBackend backend(dataFolder);
    if (!backend.isOpen())
        return backend.errorString();
    const QString balancePath = QStringLiteral("tokenUsage/") + backend.localUid();
    // Removed first so that a call without a balance leaves no balance document, a state
    // budgetCents reports as no budget.
    backend.m_store.removeDocument(balancePath);
    if (balanceCents) {
        if (auto e = backend.m_store.writeFields(
                balancePath, {{QStringLiteral("currentBalance"), *balanceCents}}))
            return e->message;
    }
    if (!backend.m_store.setMeta(QStringLiteral("signedIn"),
                                 signedIn ? QStringLiteral("1") : QStringLiteral("0")))
        return backend.m_store.lastDatabaseError();
    return {};
}

QString LocalBackend::localUid() const
{
    return QLatin1String(kLocalUid);
}

QList<DocumentSnapshot> LocalBackend::usageRecords(QString *error) const
{
    QList<DocumentSnapshot> all;
    const QString prefix = QStringLiteral("tokenUsage/%1/chats/").arg(localUid());
    if (auto e = m_store.listUnder(prefix, &all)) {
        // The error pointer is optional; without it a failed listing looks like an empty one.
        if (error)
            *error = e->message;
        return {};
    }
    // Only the records of requests: tokenUsage/UID/chats/CHAT/messages/MESSAGE.
    QList<DocumentSnapshot> records;
    for (const DocumentSnapshot &doc : all) {
        // Five slashes mean six parts, counted from 0: in
        // "tokenUsage/local-user/chats/c1/messages/m1" part 4 is "messages". The chat's own
        // document has three slashes and is left out.
        if (doc.path.count(QLatin1Char('/')) == 5 &&
            doc.path.section(QLatin1Char('/'), 4, 4) == QLatin1String("messages"))
            records.append(doc);
    }
    return records;
}

QHash<QString, QVariantMap> LocalBackend::usageDetails() const
{
    QList<DocumentSnapshot> docs;
    QHash<QString, QVariantMap> details;
    if (m_store.list(QStringLiteral("usageDetails/%1/requests").arg(localUid()), &docs))
        return details;
    // Keyed by the last part of the path, so "usageDetails/local-user/requests/r1" is found under
    // "r1".
    for (const DocumentSnapshot &doc : docs)
        details.insert(doc.path.section(QLatin1Char('/'), -1), doc.fields);
    return details;
}

double LocalBackend::spentCents() const
{
    double spent = 0;
    for (const DocumentSnapshot &doc : usageRecords()) {
        const QVariant v = doc.fields.value(QStringLiteral("tavixSpentCents"));
        // A single NaN would turn the whole sum into NaN, so such records are skipped, as are
        // fields that are not numbers.
        if (FirestoreValue::isNumber(v) && qIsFinite(v.toDouble()))
            spent += v.toDouble();
    }
    return spent;
}

// The budget is not stored but derived: a balance of 700 with 300 spent gives 1000. Without a
// balance document or a numeric balance there is none.
std::optional<double> LocalBackend::budgetCents() const
{
    DocumentSnapshot balance;
    if (m_store.read(QStringLiteral("tokenUsage/") + localUid(), &balance) || !balance.exists)
        return std::nullopt;
    const QVariant v = balance.fields.value(QStringLiteral("currentBalance"));
    if (!FirestoreValue::isNumber(v))
        return std::nullopt;
    return v.toDouble() + spentCents();
}

std::optional<CloudError> LocalBackend::setBudget(double budgetCents)
{
    // The finite check is needed besides the range, because comparisons with NaN are false and
    // would let it through. The upper bound is in cents, so it equals ten billion dollars.
    if (!qIsFinite(budgetCents) || budgetCents < 0 || budgetCents > 1e12)
        return CloudError{QStringLiteral("A budget is an amount of zero or more dollars"),
                          QStringLiteral("INVALID_ARGUMENT")};
    if (!m_store.isOpen())
        return CloudError{m_store.errorString(), QStringLiteral("UNAVAILABLE")};
    // What was spent and the new balance are read and written together, so a request booked
    // meanwhile by another window is counted once.
    const std::optional<CloudError> error = m_store.transact([&]() -> std::optional<CloudError> {
        // The reverse of budgetCents: a budget of 1000 with 300 spent stores 700. A budget below
        // what was spent stores a negative balance, so 200 gives -100.
        const double balance = budgetCents - spentCents();
        return m_store.writeFields(QStringLiteral("tokenUsage/") + localUid(),
                                   {{QStringLiteral("currentBalance"), balance}});
    });
    // Also reached after a failed write, which costs little: unchanged snapshots are not
    // delivered.
    scheduleRefresh();
    return error;
}

void LocalBackend::setPollInterval(int milliseconds)
{
    m_store.setPollInterval(milliseconds);
}

// A store that is closed, or whose flag is missing or not "1", means nobody is signed in.
std::optional<CloudUser> LocalBackend::currentUser() const
{
    QString signedIn;
    if (!m_store.isOpen() || !m_store.meta(QStringLiteral("signedIn"), &signedIn) ||
        signedIn != QLatin1String("1"))
        return std::nullopt;
    CloudUser user;
    user.uid = localUid();
    const QString name = osAccountName();
    // Without a name the field stays unset rather than holding an empty string.
    if (!name.isEmpty())
        user.displayName = name;
    user.providers.append({QStringLiteral("local"), localUid()});
    return user;
}

QString LocalBackend::clientId() const
{
    return QStringLiteral("local");
}

// No browser or network is involved: the client values are ignored and signing in just sets the
// stored flag.
void LocalBackend::signInWithGoogle(const QString &, const QString &, QObject *context,
                                    UserHandler handler)
{
    if (!m_store.isOpen() || !m_store.setMeta(QStringLiteral("signedIn"), QStringLiteral("1"))) {
        post(context, [handler, e = m_store.errorString()] {
            handler(CloudError{QStringLiteral("Local store error: ") + e, {}}, std::nullopt);
        });
        return;
    }
    post(this, [this] { emit authStateChanged(); });
    // The user is read when the handler runs, not now, so it reflects the flag at that moment.
    post(context, [this, handler] { handler(std::nullopt, currentUser()); });
}

// Changes the flag alone; documents and balance stay for the next sign-in.
void LocalBackend::signOut(QObject *context, ErrorHandler handler)
{
    if (!m_store.isOpen() || !m_store.setMeta(QStringLiteral("signedIn"), QStringLiteral("0"))) {
        post(context, [handler] {
            handler(CloudError{QStringLiteral("Local store error: cannot sign out"), {}});
        });
        return;
    }
    post(this, [this] { emit authStateChanged(); });
    post(context, [handler] { handler(std::nullopt); });
}

// The store is read right away and the snapshot copied into the posted call, so a later write does
// not alter what this handler receives.
void LocalBackend::getDocument(const QString &path, QObject *context, DocumentHandler handler)
{
    DocumentSnapshot snap;
    std::optional<CloudError> error =
        isValidPath(path, true) ? m_store.read(path, &snap) : badPath(path);
    post(context, [handler, error, snap] { handler(error, snap); });
}

void LocalBackend::listDocuments(const QString &collectionPath, QObject *context,
                                 ListHandler handler)
{
    QList<DocumentSnapshot> docs;
    std::optional<CloudError> error = isValidPath(collectionPath, false)
                                          ? m_store.list(collectionPath, &docs)
                                          : badPath(collectionPath);
    // Rows gathered before a failure are discarded, so an error comes with an empty list.
    if (error)
        docs.clear();
    post(context, [handler, error, docs] { handler(error, docs); });
}

// The shared path of the single-document writes: checks the path and the store, runs the work in
// one transaction, queues a refresh and posts the result. The callers' work captures their
// arguments by reference, so it has to run before this returns.
void LocalBackend::writeDocument(const QString &path, QObject *context, ErrorHandler handler,
                                 const std::function<std::optional<CloudError>()> &work)
{
    std::optional<CloudError> error;
    if (!isValidPath(path, true)) {
        error = badPath(path);
    } else if (!m_store.isOpen()) {
        error = CloudError{m_store.errorString(), QStringLiteral("UNAVAILABLE")};
    } else {
        error = m_store.transact(work);
        scheduleRefresh();
    }
    post(context, [handler, error] { handler(error); });
}

void LocalBackend::setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                               ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler), [&]() -> std::optional<CloudError> {
        // Clearing first makes this a replacement: fields missing from the new map disappear,
        // whereas updateDocument leaves them alone.
        if (auto error = m_store.clearFields(path))
            return error;
        return m_store.writeFields(path, fields);
    });
}

void LocalBackend::updateDocument(const QString &path, const QVariantMap &fields, QObject *context,
                                  ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler), [&]() -> std::optional<CloudError> {
        DocumentSnapshot snap;
        // The existence check shares the transaction with the write, so the document cannot be
        // removed by another client in between.
        if (auto error = m_store.read(path, &snap))
            return error;
        if (!snap.exists)
            return CloudError{QStringLiteral("No document to update: ") + path,
                              QStringLiteral("NOT_FOUND")};
        return m_store.writeFields(path, fields);
    });
}

void LocalBackend::decrementField(const QString &path, const QString &field, double amount,
                                  QObject *context, ErrorHandler handler)
{
    writeDocument(path, context, std::move(handler),
                  [&] { return m_store.decrement(path, field, amount); });
}

// Books an amount once per document: if the path already exists, created stays false, nothing is
// decremented and no error is reported. Repeating a call with the same path therefore does not
// charge twice.
void LocalBackend::createAndDecrement(const QString &path, const QVariantMap &fields,
                                      const QString &decrementPath, const QString &field,
                                      double amount, QObject *context, CreateHandler handler)
{
    bool created = false;
    std::optional<CloudError> error;
    // Both paths are checked before the transaction starts, so a bad decrement path cannot leave a
    // document behind.
    if (!isValidPath(path, true)) {
        error = badPath(path);
    } else if (!isValidPath(decrementPath, true)) {
        error = badPath(decrementPath);
    } else if (!m_store.isOpen()) {
        error = CloudError{m_store.errorString(), QStringLiteral("UNAVAILABLE")};
    } else {
        // One transaction: another client of the file sees both changes or neither.
        error = m_store.transact([&]() -> std::optional<CloudError> {
            if (auto e = m_store.createDocument(path, fields, &created))
                return e;
            return created ? m_store.decrement(decrementPath, field, amount) : std::nullopt;
        });
        // The document may have been created before the decrement failed; the reported flag must
        // not say so when the transaction failed.
        if (error)
            created = false;
        scheduleRefresh();
    }
    post(context, [handler, error, created] { handler(error, created); });
}

// Registers a listener and posts its first delivery, so the caller can have the id before the
// handler runs. Later deliveries come from refreshListeners.
quint64 LocalBackend::addSnapshotListener(const QString &path, QObject *context,
                                          SnapshotHandler handler)
{
    const quint64 id = m_nextListener++;
    m_listeners.insert(id, Listener{path, context, std::move(handler), std::nullopt});
    m_store.watch();
    post(this, [this, id] {
        // Looked up again by id, because the listener may have been removed while the call was
        // waiting.
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            return;
        DocumentSnapshot snap;
        const bool ok = isValidPath(it->path, true) && !m_store.read(it->path, &snap);
        // An invalid path or a failed read is delivered as no snapshot, while a missing document
        // is a snapshot whose exists is false.
        it->last = ok ? std::optional<DocumentSnapshot>(snap) : std::nullopt;
        if (it->context)
            it->handler(it->last);
    });
    return id;
}

void LocalBackend::removeSnapshotListener(quint64 id)
{
    m_listeners.remove(id);
    // Watching the store serves the listeners alone, so it ends with the last one.
    if (m_listeners.isEmpty())
        m_store.unwatch();
}

void LocalBackend::scheduleRefresh()
{
    // Several writes before the queued call runs share one refresh, and without listeners none is
    // queued.
    if (m_refreshQueued || m_listeners.isEmpty())
        return;
    m_refreshQueued = true;
    post(this, [this] {
        // Cleared before the refresh, so that a write made by a handler can queue another one.
        m_refreshQueued = false;
        refreshListeners();
    });
}

void LocalBackend::refreshListeners()
{
    // A copy of the ids is walked because handlers may add or remove listeners; each id is looked
    // up again before use.
    const QList<quint64> ids = m_listeners.keys();
    for (quint64 id : ids) {
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        // Listeners whose context is gone are pruned here, so callers need not remove them first.
        if (!it->context) {
            m_listeners.erase(it);
            continue;
        }
        if (!it->last)
            continue; // its first delivery is still queued
        DocumentSnapshot snap;
        // After a failed read the last snapshot stays, and the next refresh compares against it
        // again.
        if (!isValidPath(it->path, true) || m_store.read(it->path, &snap))
            continue;
        if (sameSnapshot(it->last, snap))
            continue;
        // Stored before the call, so a refresh started from inside the handler does not deliver
        // the same change again. The handler is copied because it may remove its own listener
        // while running.
        it->last = snap;
        SnapshotHandler handler = it->handler;
        handler(snap); // may remove listeners; the iterator is not used after this
    }
    // The pruning above or a handler may have emptied the list.
    if (m_listeners.isEmpty())
        m_store.unwatch();
}

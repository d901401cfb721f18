/*
 * Keeps the account state that the windows bind to in step with a CloudBackend. Auth changes
 * reported by the backend enter through handleAuthState, which updates the published fields, swaps
 * the snapshot listeners and fetches the balance; later balance changes and the announced version
 * arrive through those listeners. m_listenerUid ties the listeners to one user, and a late
 * settings listing is checked against it before it may attach anything. Sign-in runs from
 * signInWithGoogle to signInWithCredential, while signOut announces itself before it asks the
 * backend. The backend is held through a QPointer, so it may be deleted before the controller.
 */
#include "account/AccountController.h"

#include "account/AccountLog.h"
#include "account/FirestoreValue.h"
#include "account/GoogleSignIn.h"
#include "core/Utils.h"

#include <QGuiApplication>
#include <QLocale>
#include <QWindow>

namespace {

// A double as the platform prints it: shortest form, whole numbers with ".0".
QString decimalText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Text with an exponent and non-finite values stay as they are: 250 becomes 250.0, while 12.5
    // and 1e+20 pass unchanged.
    if (qIsFinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString stateName(AccountController::AuthenticationState state)
{
    switch (state) {
    case AccountController::Unauthenticated:
        return QStringLiteral("unauthenticated");
    case AccountController::Authenticating:
        return QStringLiteral("authenticating");
    case AccountController::Authenticated:
        return QStringLiteral("authenticated");
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn when
    // an enumerator is added.
    return {};
}

} // namespace

AccountController::AccountController(CloudBackend *backend, QObject *parent)
    : AccountController(backend, Utils::appVersion(), parent)
{}

AccountController::AccountController(CloudBackend *backend, std::optional<QString> appVersion,
                                     QObject *parent)
    : QObject(parent), m_backend(backend), m_appVersion(std::move(appVersion))
{
    if (!m_backend)
        return;
    // Registered before the credential check, so that a sign-out started there can be reported to
    // handleAuthState.
    m_backend->addAuthStateListener(
        this, [this](const std::optional<CloudUser> &user) { handleAuthState(user); });
    if (m_backend->restoringSession()) {
        // "At creation" means once the kept session is known.
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = connect(m_backend, &CloudBackend::sessionRestored, this, [this, conn] {
            // One shot: the connection is known only after connect() returns, so the lambda
            // reaches it through the shared pointer.
            disconnect(*conn);
            checkAppleCredential();
        });
        return;
    }
    checkAppleCredential();
}

AccountController::~AccountController()
{
    // The snapshot callbacks capture this, so they are unregistered while the object is still
    // whole.
    stopAccountListeners();
}

void AccountController::stopAccountListeners()
{
    if (m_backend) {
        if (m_listener)
            m_backend->removeSnapshotListener(m_listener);
        if (m_listenerSettings)
            m_backend->removeSnapshotListener(m_listenerSettings);
    }
    // Zero means no listener. The reset also happens when the backend is gone, and the cleared uid
    // makes a settings listing still under way drop its answer.
    m_listener = 0;
    m_listenerSettings = 0;
    m_listenerUid.clear();
}

QString AccountController::userName() const
{
    // An account without a name and no account at all look alike here, as handleAuthState stores
    // an empty name for both.
    return m_displayName.isEmpty() ? QStringLiteral("User") : m_displayName;
}

QString AccountController::formatBalance(double cents)
{
    // "-$0.70", not "$-0.70".
    const QString amount = QString::asprintf("%.2f", std::abs(cents) / 100.0);
    // The sign is decided after rounding: -70 gives -$0.70, but -0.4 rounds to 0.00 and is shown
    // as $0.00.
    return (cents < 0 && amount != QLatin1String("0.00") ? QStringLiteral("-$")
                                                         : QStringLiteral("$")) +
           amount;
}

QString AccountController::balanceText() const
{
    return formatBalance(m_currentBalance);
}

QString AccountController::overdrawnText() const
{
    // An answer is booked at what it cost, also when that is more than was left: the charge
    // stands (the server made it), and the user reads how far it went over.
    if (m_currentBalance >= -0.5)
        return {};
    // Only a debt above half a cent gets here, so the amount never reads $0.00. Negating the
    // balance drops the minus sign: -12 is shown as $0.12.
    return tr("The last answer cost %1 more than the balance had left.")
        .arg(formatBalance(-m_currentBalance));
}

bool AccountController::isUpdateAvailable(const std::optional<QString> &announced,
                                          const std::optional<QString> &running)
{
    if (!announced)
        return false;
    // The texts are compared, not ordered: with 1.2 running, an announced 1.1 counts as an update
    // just as 1.3 does.
    return !running || *running != *announced;
}

bool AccountController::updateAvailable() const
{
    // m_appVersion is fixed at construction, so versionChanged alone is enough to refresh this
    // property.
    return isUpdateAvailable(m_version, m_appVersion);
}

void AccountController::setGoogleSignIn(GoogleSignIn *signIn)
{
    // Only the pointer is stored: the caller keeps ownership and must keep the object alive while
    // a sign-in may use it.
    m_googleSignIn = signIn;
}

// This and the setters below store first and signal afterwards, and stay silent on an equal value,
// so handlers read the new value.
void AccountController::setLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}

void AccountController::setState(AuthenticationState value)
{
    if (m_state == value)
        return;
    m_state = value;
    emit authenticationStateChanged();
}

void AccountController::setDisplayName(const QString &value)
{
    if (m_displayName == value)
        return;
    m_displayName = value;
    emit displayNameChanged();
}

void AccountController::setBalance(double value)
{
    if (m_currentBalance == value)
        return;
    m_currentBalance = value;
    emit currentBalanceChanged();
}

void AccountController::setVersion(const QString &value)
{
    // An unset m_version differs from any text, even an empty one, so the first announcement is
    // signalled and hasVersion turns true with it.
    if (m_version == value)
        return;
    m_version = value;
    emit versionChanged();
}

void AccountController::handleAuthState(const std::optional<CloudUser> &user)
{
    setLoading(true);
    // Stored before setState, so that a handler of authenticationStateChanged already reads the
    // new user().
    m_user = user;
    setState(user ? Authenticated : Unauthenticated);
    setDisplayName(user && user->displayName ? *user->displayName : QString());
    // The listeners follow whoever is signed in now: attached at every sign-in (at start or
    // later), gone at sign-out, so one user's balance never shows under another.
    if (!user || user->uid != m_listenerUid)
        stopAccountListeners();
    // The uid is empty after a sign-out, a change of user or at the first sign-in. A repeated
    // report for the same user keeps the running listeners.
    if (user && m_listenerUid.isEmpty())
        startAccountListeners();
    if (m_state == Authenticated) {
        const QString uid = user->uid;
        // fetchUserData ends with userDataFetched; loading ends with it.
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = connect(this, &AccountController::userDataFetched, this, [this, conn] {
            disconnect(*conn);
            setLoading(false);
        });
        // Called after the connection is made, so that an answer delivered during the call would
        // still end the loading.
        fetchUserData(uid);
    } else {
        setLoading(false);
    }
}

// A failed check or a failed Google flow is logged and leaves the published state as it was;
// nothing is reported to the caller.
void AccountController::signInWithGoogle()
{
    if (!m_backend || m_backend->clientId().isEmpty()) {
        qCWarning(lcAccount, "no firbase clientID found");
        return;
    }
    if (QGuiApplication::topLevelWindows().isEmpty()) {
        qCInfo(lcAccount, "There is no presenting window!");
        return;
    }
    // A local sign-in needs no Google tokens, so the flow is skipped and empty ones are passed.
    // The client ID and window checks above apply to it as well.
    if (m_backend->signsInLocally()) {
        signInWithCredential({}, {});
        return;
    }
    // Made on first use unless one was handed in, then kept for later sign-ins as a child of this
    // object.
    if (!m_googleSignIn)
        m_googleSignIn = new GoogleSignIn(this);
    m_googleSignIn->setClientId(m_backend->clientId());
    m_googleSignIn->setClientSecret(m_backend->clientSecret());
    // The answer may come after this controller is gone; the guarded pointer then turns it into a
    // no-op.
    QPointer<AccountController> self(this);
    m_googleSignIn->signIn(
        this, [self](const std::optional<CloudError> &error, const GoogleTokens &tokens) {
            if (!self)
                return;
            if (error) {
                qCWarning(lcAccount).noquote() << "Google sign-in failed:" << error->message;
                return;
            }
            if (tokens.idToken.isEmpty()) {
                qCInfo(lcAccount, "Unexpected error occurred, please retry");
                return;
            }
            // The credential's description names its provider only: never its tokens.
            qCInfo(lcAccount, "credential provider=google.com");
            self->signInWithCredential(tokens.idToken, tokens.accessToken);
        });
}

void AccountController::signInWithCredential(const QString &idToken, const QString &accessToken)
{
    m_backend->signInWithGoogle(
        idToken, accessToken, this,
        [this](const std::optional<CloudError> &error, const std::optional<CloudUser> &) {
            if (error) {
                qCWarning(lcAccount).noquote() << "Error authenticating:" << error->message;
                return;
            }
            // The user in the reply is ignored: the state follows whom the backend holds as
            // current, and a backend deleted meanwhile counts as nobody signed in.
            const std::optional<CloudUser> current =
                m_backend ? m_backend->currentUser() : std::nullopt;
            setState(current ? Authenticated : Unauthenticated);
            qCInfo(lcAccount).noquote() << "authenticationState" << stateName(m_state);
            if (m_state == Authenticated) {
                m_user = current;
                qCInfo(lcAccount).noquote() << "user" << current->description();
                // This fetch starts no loading of its own, but its userDataFetched also ends a
                // wait that handleAuthState has set up.
                fetchUserData(current->uid);
            }
        });
}

void AccountController::signOut()
{
    if (!m_backend)
        return;
    emit signingOut();
    // Handlers of signingOut ran in between and may have deleted the backend, so it is tested
    // again.
    if (!m_backend)
        return;
    // No field is changed here: the state follows when the backend reports the auth change, and a
    // failed sign-out is only logged.
    m_backend->signOut(this, [this](const std::optional<CloudError> &error) {
        if (error)
            qCWarning(lcAccount).noquote() << "Auth SignOut" << error->message;
    });
}

void AccountController::fetchUserData(const QString &uid)
{
    const auto path = documentPath({QStringLiteral("tokenUsage"), uid});
    if (!m_backend || !path) {
        qCWarning(lcAccount, "Error fetching user data: Invalid user id");
        // Queued, so that the signal comes after this call has returned and a caller that connects
        // right after it still hears it.
        QMetaObject::invokeMethod(this, &AccountController::userDataFetched, Qt::QueuedConnection);
        return;
    }
    m_backend->getDocument(
        *path, this, [this](const std::optional<CloudError> &error, const DocumentSnapshot &doc) {
            if (error) {
                qCWarning(lcAccount).noquote() << "Error fetching user data:" << error->message;
            } else if (doc.exists) {
                const QVariant v = doc.fields.value(QStringLiteral("currentBalance"));
                // A document without a numeric balance counts as 0, while an error or a missing
                // document keeps the last balance. The snapshot listener differs: it leaves the
                // balance alone when the field is no number.
                setBalance(FirestoreValue::isNumber(v) ? v.toDouble() : 0.0);
                qCInfo(lcAccount).noquote() << "currentBalance:" << decimalText(m_currentBalance);
            }
            emit userDataFetched();
        });
}

void AccountController::startAccountListeners()
{
    // With no current user m_listenerUid stays empty, so the next report of a signed-in user tries
    // again.
    const std::optional<CloudUser> user = m_backend->currentUser();
    if (!user)
        return;
    // Set before the requests go out, because the settings answer below is accepted only while
    // this uid still matches.
    m_listenerUid = user->uid;
    if (const auto path = documentPath({QStringLiteral("tokenUsage"), user->uid})) {
        m_listener = m_backend->addSnapshotListener(
            *path, this, [this](const std::optional<DocumentSnapshot> &snap) {
                if (!snap || !snap->exists) {
                    qCInfo(lcAccount, "Document does not exist");
                    return;
                }
                const QVariant v = snap->fields.value(QStringLiteral("currentBalance"));
                if (FirestoreValue::isNumber(v))
                    setBalance(v.toDouble());
                else
                    qCInfo(lcAccount, "currentBalance field is missing or not an Int");
            });
    }
    // The document is not known by name, so the collection is listed first and its first document
    // is then followed.
    m_backend->listDocuments(
        QStringLiteral("settings"), this,
        [this, uid = user->uid](const std::optional<CloudError> &error,
                                const QList<DocumentSnapshot> &docs) {
            if (m_listenerUid != uid)
                return; // signed out (or another user signed in) meanwhile
            // The same user can sign out and in again before the first listing answers. Both
            // answers then pass the uid test, and the listener of the earlier one must go before
            // another is added.
            if (m_listenerSettings && m_backend)
                m_backend->removeSnapshotListener(m_listenerSettings);
            m_listenerSettings = 0;
            if (error || docs.isEmpty() || !m_backend)
                return;
            m_listenerSettings = m_backend->addSnapshotListener(
                docs.first().path, this, [this](const std::optional<DocumentSnapshot> &snap) {
                    if (!snap || !snap->exists) {
                        qCInfo(lcAccount, "Document does not exist");
                        return;
                    }
                    const QVariant v = snap->fields.value(QStringLiteral("version"));
                    // Only text is taken: a version stored as the number 1.2 is logged and the
                    // last known version stays.
                    if (v.typeId() == QMetaType::QString)
                        setVersion(v.toString());
                    else
                        qCInfo(lcAccount, "version field is missing or not an String");
                });
        });
}

void AccountController::checkAppleCredential()
{
    // The backend exists at both calls: the constructor has tested it, and the other call comes
    // from the backend's own signal.
    const std::optional<CloudUser> user = m_backend->currentUser();
    if (!user)
        return;
    const bool apple =
        std::any_of(user->providers.begin(), user->providers.end(), [](const CloudProvider &p) {
            return p.providerId == QLatin1String("apple.com");
        });
    if (!apple)
        return;
    m_backend->verifySession(this, [this](const std::optional<CloudError> &error) {
        // Only these codes end the session; an error with any other code leaves the user signed
        // in.
        static const QStringList refused = {QStringLiteral("USER_DISABLED"),
                                            QStringLiteral("USER_NOT_FOUND"),
                                            QStringLiteral("INVALID_REFRESH_TOKEN")};
        if (error && refused.contains(error->code))
            signOut();
    });
}

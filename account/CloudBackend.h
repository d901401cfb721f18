#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// One sign-in method of a user: "google.com", "apple.com", ...
struct CloudProvider {
    QString providerId;
    QString uid;
};

struct CloudUser {
    QString uid;
    std::optional<QString> displayName;
    QList<CloudProvider> providers;

    // Names the user without its tokens, for the sign-in log.
    QString description() const;
};

// A failure with a message fit to show or log (never carries a token).
struct CloudError {
    QString message;
    QString code; // the server's reason when it gave one ("USER_DISABLED", "NOT_FOUND", ...)
};

// One document as read: fields hold qint64, double, QString, bool, an invalid QVariant
// for null, QVariantMap or QVariantList.
struct DocumentSnapshot {
    QString path;
    bool exists = false;
    QVariantMap fields;
};

using ErrorHandler = std::function<void(const std::optional<CloudError> &)>;
using DocumentHandler =
    std::function<void(const std::optional<CloudError> &, const DocumentSnapshot &)>;
using ListHandler =
    std::function<void(const std::optional<CloudError> &, const QList<DocumentSnapshot> &)>;
using UserHandler =
    std::function<void(const std::optional<CloudError> &, const std::optional<CloudUser> &)>;
using AuthStateHandler = std::function<void(const std::optional<CloudUser> &)>;
// created: the document was made now; false without an error: it existed, nothing changed.
using CreateHandler = std::function<void(const std::optional<CloudError> &, bool created)>;
// A live listener gets a snapshot, or none when it could not be read.
using SnapshotHandler = std::function<void(const std::optional<DocumentSnapshot> &)>;

// The account's cloud: authentication and a document database. Paths alternate
// collection and document ("tokenUsage/UID"). Every handler runs on the main thread,
// later than the call that asked for it, and only while its context object lives.
class CloudBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CloudBackend() override = default;

    // --- authentication
    // Calls the handler with the current user at once (queued) and on every sign-in and
    // sign-out. The subscription ends with the context object.
    void addAuthStateListener(QObject *context, AuthStateHandler handler);
    virtual std::optional<CloudUser> currentUser() const = 0;
    // The Google OAuth client id of the options; empty when there is none.
    virtual QString clientId() const = 0;
    // The desktop OAuth client's secret when the project needs one; empty otherwise.
    virtual QString clientSecret() const { return {}; }
    // True when the backend signs its own user in without Google (the local store).
    virtual bool signsInLocally() const { return false; }
    virtual void signInWithGoogle(const QString &idToken, const QString &accessToken,
                                  QObject *context, UserHandler handler) = 0;
    virtual void signOut(QObject *context, ErrorHandler handler) = 0;
    // Re-checks a stored session with the server; a refused one signs out. The local
    // store has nothing to check.
    virtual void verifySession(QObject *context, ErrorHandler handler);
    // True while a session kept from an earlier run is being restored; authStateChanged and
    // sessionRestored follow when it is done.
    virtual bool restoringSession() const { return false; }

    // --- documents
    virtual void getDocument(const QString &path, QObject *context, DocumentHandler handler) = 0;
    // The collection's documents in the backend's order (by document id).
    virtual void listDocuments(const QString &collectionPath, QObject *context,
                               ListHandler handler) = 0;
    // Replaces the whole document.
    virtual void setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                             ErrorHandler handler) = 0;
    // Changes the named fields of an existing document.
    virtual void updateDocument(const QString &path, const QVariantMap &fields, QObject *context,
                                ErrorHandler handler) = 0;
    // Lowers a number field atomically, only when the document exists and the field holds a
    // number; otherwise nothing changes and the handler gets no error. Overlapping calls
    // never lose one another.
    virtual void decrementField(const QString &path, const QString &field, double amount,
                                QObject *context, ErrorHandler handler) = 0;
    // Creates the document and lowers a number field of another one (as decrementField does)
    // in one atomic change, only when the document does not exist yet. Two calls for one
    // path, from any clients, change things once.
    virtual void createAndDecrement(const QString &path, const QVariantMap &fields,
                                    const QString &decrementPath, const QString &field,
                                    double amount, QObject *context, CreateHandler handler) = 0;

    // Live listener: the handler runs at once and on every change, until removed or the
    // context object is gone. Returns a registration id (> 0).
    virtual quint64 addSnapshotListener(const QString &path, QObject *context,
                                        SnapshotHandler handler) = 0;
    virtual void removeSnapshotListener(quint64 id) = 0;

signals:
    // Emitted on the main thread after every sign-in and sign-out.
    void authStateChanged();
    void sessionRestored();

protected:
    // Runs fn on the main thread on a later turn, only if context still lives.
    static void post(QObject *context, std::function<void()> fn);
};

// Builds a document path from its segments, rejecting anything that would change the
// path's shape (empty segments, "/" inside a segment, "." or "..").
std::optional<QString> documentPath(const QStringList &segments);
bool isValidPath(const QString &path, bool document);

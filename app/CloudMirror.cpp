/*
 * Starts and stops the record mirror as the signed-in user changes. Each auth change runs
 * follow(), which drops the old mirror and, if claim() accepts the account, builds a transport and
 * a mirror on it. The claim is a row in the store's meta table, so signing out does not undo it.
 */
#include "app/CloudMirror.h"

#include "app/AppLog.h"

#include "account/FirebaseBackend.h"
#include "account/FirestoreMirror.h"
#include "core/SqliteDatabase.h"
#include "records/MirrorOutbox.h"
#include "records/RecordMirror.h"
#include "records/StoreFile.h"

CloudMirror::CloudMirror(CloudBackend *backend, StoreFile *storeFile, QObject *parent)
    : QObject(parent), m_backend(backend), m_storeFile(storeFile)
{
    if (!qobject_cast<FirebaseBackend *>(backend) || !storeFile)
        return;
    connect(backend, &CloudBackend::authStateChanged, this, &CloudMirror::follow);
    // A user may be signed in already, before any change is signalled.
    follow();
}

CloudMirror::~CloudMirror()
{
    // The mirror goes before the transport it uses.
    m_mirror.reset();
}

void CloudMirror::setPollInterval(int milliseconds)
{
    m_pollInterval = milliseconds;
    if (m_mirror)
        m_mirror->setPollInterval(milliseconds);
}

// A stored id is only compared, never replaced. A failed insert counts as a refusal.
bool CloudMirror::claim(const QString &uid)
{
    SqliteDatabase *db = m_storeFile->database();
    const QString key = QString::fromLatin1(MirrorOutbox::accountKey);
    auto read = db->prepare("SELECT value FROM meta WHERE key=?");
    if (read && read->bind(1, key).step())
        return read->text(0) == uid;
    auto write = db->prepare("INSERT INTO meta(key, value) VALUES(?, ?)");
    return write && write->bind(1, key).bind(2, uid).exec();
}

void CloudMirror::follow()
{
    auto *firebase = qobject_cast<FirebaseBackend *>(m_backend.data());
    const std::optional<CloudUser> user = firebase ? firebase->currentUser() : std::nullopt;
    const QString uid = user ? user->uid : QString();
    // Repeated signals for one user leave the running mirror alone. m_uid is set even after a
    // refusal, so the claim is not tried again until the user changes.
    if (uid == m_uid)
        return;
    // The mirror was given a raw pointer to the transport, so it must go first.
    m_mirror.reset();
    m_transport.reset();
    m_uid = uid;
    if (!uid.isEmpty()) {
        if (claim(uid)) {
            m_transport = std::make_unique<FirestoreMirror>(firebase->documents(), uid);
            m_mirror = std::make_unique<RecordMirror>(m_storeFile->store(), m_storeFile->database(),
                                                      m_transport.get());
            m_mirror->setPollInterval(m_pollInterval);
            m_mirror->start();
        } else {
            qCWarning(lcApp) << "This data folder keeps another account's chats; they are not "
                                "synced to this account.";
        }
    }
    emit mirrorChanged();
}

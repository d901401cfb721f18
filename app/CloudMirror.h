#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class CloudBackend;
class FirestoreMirror;
class StoreFile;
class RecordMirror;

// Keeps the record store mirrored while a user is signed in to the Firebase backend: the
// mirror starts at every sign-in and stops at sign-out. The local backend has no cloud, so
// with it nothing is ever mirrored. A data folder mirrors the account that first signed in
// with it; another account's sign-in does not carry its chats over (that would hand one
// user's chats to another).
class CloudMirror : public QObject {
    Q_OBJECT
public:
    CloudMirror(CloudBackend *backend, StoreFile *storeFile, QObject *parent = nullptr);
    ~CloudMirror() override;

    // The running mirror, none while signed out or with the local backend.
    RecordMirror *mirror() const { return m_mirror.get(); }
    void setPollInterval(int milliseconds);

signals:
    void mirrorChanged();

private:
    void follow();
    bool claim(const QString &uid);

    QPointer<CloudBackend> m_backend;
    StoreFile *m_storeFile;
    QString m_uid;
    int m_pollInterval = 5000;
    std::unique_ptr<FirestoreMirror> m_transport;
    std::unique_ptr<RecordMirror> m_mirror;
};

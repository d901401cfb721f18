#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

// One data folder, one running app. A lock file in the data folder decides which launch owns
// the folder, before the store is opened; a later launch on the same folder hands its URLs
// to the owner over a local socket, waits for the owner to say it took them, and exits
// without touching the store. The socket lives in
// the user's runtime folder (the data folder where there is none), and both ends check that
// the other is the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // At most this many URLs of at most this many bytes in total per hand-off.
    static constexpr int maxUrls = 16;
    static constexpr qint64 maxBytes = 64 * 1024;

    enum class Role {
        Owner,     // this launch owns the data folder and listens for later launches
        HandedOff, // another launch owns it and said it took the URLs: this one ends
        Failed     // neither: error() says why
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the data folder, or hands the URLs to the launch that has it. listen=false takes
    // the folder without a socket (pictures are taken without taking URLs).
    Role acquire(const QList<QUrl> &urls = {}, bool listen = true);
    QString error() const { return m_error; }

    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }
    // Where the hand-off socket of a data folder lives.
    static QString socketPathFor(const QString &dataFolder);

    // Parses one hand-off message: one URL a line; bad lines and extras are dropped.
    static QList<QUrl> parse(const QByteArray &message);
    // Whether the process at the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr socketDescriptor);

signals:
    // A later launch on this data folder handed these over; none for a plain launch, which
    // asks for the running app's window.
    void urlsReceived(const QList<QUrl> &urls);

private:
    bool listen();
    bool handOff(const QList<QUrl> &urls);

    QString m_lockPath;
    QString m_socketPath;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

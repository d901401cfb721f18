#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How long a later launch waits for the owner to answer (it may still be starting).
constexpr int handOffWaitMs = 5000;
// How long it then waits for the owner to say it took the URLs.
constexpr int takenWaitMs = 3000;
// A hand-off ends with an empty line; the owner answers it with this line.
constexpr char taken[] = "taken\n";

// Whether a hand-off message is whole: its URL lines and the empty line after them.
bool isWhole(const QByteArray &message)
{
    return message.startsWith('\n') || message.endsWith("\n\n");
}

// The user's runtime folder, when it is one only this user can enter.
QString runtimeFolder()
{
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        return {};
    struct stat info {};
    if (::stat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return QFile::decodeName(dir);
}
} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_lockPath(QDir(dataFolder).filePath(QStringLiteral("tavix.lock"))),
      m_socketPath(socketPathFor(dataFolder))
{
    // Connections are checked one by one below; the file mode keeps other users out first.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::socketPathFor(const QString &dataFolder)
{
    const QByteArray key = QDir(dataFolder).absolutePath().toUtf8();
    const QString name =
        QStringLiteral("tavix-") +
        QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16)) +
        QStringLiteral(".socket");
    const QString runtime = runtimeFolder();
    return QDir(runtime.isEmpty() ? dataFolder : runtime).filePath(name);
}

bool SingleInstance::peerIsThisUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::getuid();
}

QList<QUrl> SingleInstance::parse(const QByteArray &message)
{
    QList<QUrl> urls;
    for (const QByteArray &line : message.left(maxBytes).split('\n')) {
        if (urls.size() >= maxUrls)
            break;
        const QUrl url = QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

SingleInstance::Role SingleInstance::acquire(const QList<QUrl> &urls, bool listenForUrls)
{
    const QString folder = QFileInfo(m_lockPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create the data folder %1").arg(folder);
        return Role::Failed;
    }
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a lock whose process is gone is stale: a long-running owner keeps its folder.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        if (listenForUrls && !listen())
            return Role::Failed;
        return Role::Owner;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("cannot lock the data folder (%1)").arg(m_lockPath);
        return Role::Failed;
    }
    qint64 pid = 0;
    QString host, app;
    m_lock->getLockInfo(&pid, &host, &app);
    if (listenForUrls && handOff(urls))
        return Role::HandedOff;
    m_error = listenForUrls
                  ? QStringLiteral("Tavix is already running on the data folder %1 (process %2) "
                                   "and did not answer")
                        .arg(folder)
                        .arg(pid)
                  : QStringLiteral("the data folder %1 is in use by a running Tavix (process %2)")
                        .arg(folder)
                        .arg(pid);
    return Role::Failed;
}

bool SingleInstance::handOff(const QList<QUrl> &urls)
{
    QByteArray message;
    for (const QUrl &url : urls)
        message += url.toEncoded() + '\n';
    // The empty line ends the message; a plain second launch sends only that: nothing to hand
    // over, still one instance.
    message += '\n';

    // The owner may have taken the lock a moment ago and not be listening yet.
    QDeadlineTimer deadline(handOffWaitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            // URLs carry sign-in codes: they go only to a process of this same user.
            if (!peerIsThisUser(socket.socketDescriptor()))
                return false;
            socket.write(message);
            // Handed over only when the owner says it took them: an owner that hangs must not
            // swallow a sign-in code while this launch reports success.
            QByteArray answer;
            QDeadlineTimer answerDeadline(takenWaitMs);
            while (answer.size() < qsizetype(sizeof taken - 1) && !answerDeadline.hasExpired() &&
                   socket.waitForReadyRead(int(answerDeadline.remainingTime())))
                answer += socket.readAll();
            socket.disconnectFromServer();
            return answer.startsWith(taken);
        }
        QThread::msleep(100);
    }
    return false;
}

bool SingleInstance::listen()
{
    // The lock is ours, so no running copy uses this folder: a socket file under its name was
    // left by one that crashed.
    if (QFileInfo::exists(m_socketPath))
        QFile::remove(m_socketPath);
    if (!m_server.listen(m_socketPath)) {
        m_error = QStringLiteral("cannot open the hand-off socket %1: %2")
                      .arg(m_socketPath, m_server.errorString());
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() > maxBytes) {
                    socket->abort();
                    return;
                }
                if (!isWhole(*buffer))
                    return;
                socket->write(taken);
                socket->flush();
                socket->disconnectFromServer();
                const QList<QUrl> urls = parse(*buffer);
                buffer->clear();
                // A plain launch hands over nothing: the user wants the app's window.
                emit urlsReceived(urls);
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent) : QObject(parent)
{
    const QByteArray key = QDir(dataFolder).absolutePath().toUtf8();
    m_name = QStringLiteral("tavix-")
             + QString::fromLatin1(
                 QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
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

bool SingleInstance::handOff(const QList<QUrl> &urls)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(500))
        return false;
    QByteArray message;
    for (const QUrl &url : urls)
        message += url.toEncoded() + '\n';
    if (message.isEmpty())
        message = "\n"; // a plain second launch: nothing to hand over, still one instance
    socket.write(message);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name)) {
        // A socket left behind by a crashed instance: nobody answered handOff().
        QLocalServer::removeServer(m_name);
        if (!m_server.listen(m_name))
            return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            auto *buffer = new QByteArray;
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() > maxBytes)
                    socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const QList<QUrl> urls = parse(*buffer);
                delete buffer;
                socket->deleteLater();
                if (!urls.isEmpty())
                    emit urlsReceived(urls);
            });
        }
    });
    return true;
}

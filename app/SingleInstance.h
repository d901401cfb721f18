#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Keeps one running instance per data folder. A second launch hands its URLs to the first
// over a local socket that only the same user can reach, then exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // At most this many URLs of at most this many bytes in total per hand-off.
    static constexpr int maxUrls = 16;
    static constexpr qint64 maxBytes = 64 * 1024;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);

    // True when another instance is running and took the URLs: the caller exits.
    bool handOff(const QList<QUrl> &urls);
    // Becomes the running instance. False when the socket cannot be opened.
    bool listen();
    QString serverName() const { return m_name; }

    // Parses one hand-off message: one URL a line; bad lines and extras are dropped.
    static QList<QUrl> parse(const QByteArray &message);

signals:
    void urlsReceived(const QList<QUrl> &urls);

private:
    QString m_name;
    QLocalServer m_server;
};

#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// Which images named by web addresses in answers load without a click. A model's answer can be
// steered by what it reads, and an image address it writes can carry the chat out to a server
// the moment it is fetched, so such images wait for the user: one click loads that image (for
// this session), "Always" trusts its host from then on. The trusted hosts are kept in the
// settings file of things that are not secret, under images/trustedHosts. Main thread.
class RemoteImagePolicy : public QObject {
    Q_OBJECT
    // The trusted hosts, sorted, as the settings window lists them.
    Q_PROPERTY(QStringList trustedHosts READ trustedHosts NOTIFY changed)
public:
    // settingsFile: the INI file of settings that are not secret (none: nothing is kept).
    explicit RemoteImagePolicy(QString settingsFile, QObject *parent = nullptr);

    // Reads the trusted hosts from the settings file.
    void load();

    QStringList trustedHosts() const;
    // The form a host is kept and compared in: lower case, international names in ASCII.
    static QString hostKey(const QString &host);
    bool isTrusted(const QString &host) const;
    // Whether the image at `url` may be fetched without a click: its host is trusted, or the
    // user let this very address load during this session.
    bool mayFetch(const QUrl &url) const;
    // The user let this address load; it loads without asking again until Tavix quits.
    void allowOnce(const QUrl &url);

    // Trusts `host` from now on and keeps it. Returns why it could not be kept, else empty.
    Q_INVOKABLE QString trust(const QString &host);
    // Stops trusting `host`. Returns why the change could not be kept, else empty.
    Q_INVOKABLE QString forget(const QString &host);

signals:
    void changed();

private:
    QString save(const QSet<QString> &hosts);

    QString m_settingsFile;
    QSet<QString> m_trusted;
    QSet<QUrl> m_allowed;
};

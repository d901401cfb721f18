/*
 * Decides which image addresses may load, from a persistent set of trusted hosts and a set of
 * single addresses allowed in memory. Hosts are reduced to one key form before they are stored or
 * compared. Changes to the trusted set are built on a copy and go through one save step, which
 * announces them; load() replaces the set from the settings file.
 */
#include "chat/RemoteImagePolicy.h"

#include <QSettings>

#include <algorithm>

namespace {
const QString kTrustedHostsSetting = QStringLiteral("images/trustedHosts");
} // namespace

RemoteImagePolicy::RemoteImagePolicy(QString settingsFile, QObject *parent)
    : QObject(parent), m_settingsFile(std::move(settingsFile))
{}

void RemoteImagePolicy::load()
{
    m_trusted.clear();
    if (!m_settingsFile.isEmpty()) {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        for (const QString &host : settings.value(kTrustedHostsSetting).toStringList())
            if (const QString key = hostKey(host); !key.isEmpty())
                m_trusted.insert(key);
    }
    emit changed();
}

QStringList RemoteImagePolicy::trustedHosts() const
{
    QStringList hosts(m_trusted.cbegin(), m_trusted.cend());
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

QString RemoteImagePolicy::hostKey(const QString &host)
{
    // Gives one spelling per host: " Bücher.Example " becomes "xn--bcher-kva.example". A name that
    // cannot be encoded gives an empty key, which callers treat as no host.
    return QString::fromLatin1(QUrl::toAce(host.trimmed())).toLower();
}

bool RemoteImagePolicy::isTrusted(const QString &host) const
{
    const QString key = hostKey(host);
    // Matches the whole host: trusting "example.com" does not cover "img.example.com".
    return !key.isEmpty() && m_trusted.contains(key);
}

bool RemoteImagePolicy::mayFetch(const QUrl &url) const
{
    return isTrusted(url.host()) || m_allowed.contains(url.adjusted(QUrl::NormalizePathSegments));
}

void RemoteImagePolicy::allowOnce(const QUrl &url)
{
    // Must normalize exactly as mayFetch() does, so "/a/../p.png" and "/p.png" match. save() never
    // writes this set.
    m_allowed.insert(url.adjusted(QUrl::NormalizePathSegments));
}

QString RemoteImagePolicy::trust(const QString &host)
{
    const QString key = hostKey(host);
    if (key.isEmpty())
        return QStringLiteral("Not a host name: %1").arg(host);
    if (m_trusted.contains(key))
        return {};
    QSet<QString> hosts = m_trusted;
    hosts.insert(key);
    return save(hosts);
}

QString RemoteImagePolicy::forget(const QString &host)
{
    const QString key = hostKey(host);
    if (!m_trusted.contains(key))
        return {};
    QSet<QString> hosts = m_trusted;
    hosts.remove(key);
    return save(hosts);
}

QString RemoteImagePolicy::save(const QSet<QString> &hosts)
{
    if (!m_settingsFile.isEmpty()) {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        QStringList list(hosts.cbegin(), hosts.cend());
        std::sort(list.begin(), list.end());
        if (list.isEmpty())
            settings.remove(kTrustedHostsSetting);
        else
            settings.setValue(kTrustedHostsSetting, list);
        // QSettings writes lazily; without this, status() could not report a failed write.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return QStringLiteral("Could not write the settings file %1").arg(m_settingsFile);
    }
    // Reached only after a successful write, so on failure the old set stays in force and no
    // signal is sent. With no settings file, the change lives in memory only.
    m_trusted = hosts;
    emit changed();
    return {};
}

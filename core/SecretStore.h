#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Where secrets (API keys) are kept between runs: the system keychain in the app, memory in
// tests. Asynchronous, as a keychain is; handlers run on the caller's thread, later. A secret
// never goes to a log line or an error text.
class SecretStore {
public:
    // The secret, or none when there is none; error is empty unless the store itself failed
    // (no keychain service answered, access refused).
    using ReadHandler =
        std::function<void(const std::optional<QString> &secret, const QString &error)>;
    // error is empty when the secret was kept (or removed).
    using WriteHandler = std::function<void(const QString &error)>;

    virtual ~SecretStore() = default;
    virtual void read(const QString &name, QObject *context, ReadHandler done) = 0;
    // An empty secret removes the entry.
    virtual void write(const QString &name, const QString &secret, QObject *context,
                       WriteHandler done) = 0;
};

// Secrets kept in memory, for the life of this object: the tests' store, and where a key the
// keychain refused is kept for the session.
class MemorySecretStore : public SecretStore {
public:
    // A store that fails every call with `error`, as a machine without a keychain does.
    void setFailure(const QString &error) { m_failure = error; }

    void read(const QString &name, QObject *context, ReadHandler done) override
    {
        const QString failure = m_failure;
        const std::optional<QString> secret =
            m_secrets.contains(name) ? std::optional<QString>(m_secrets.value(name)) : std::nullopt;
        QMetaObject::invokeMethod(
            context,
            [done, secret, failure] { done(failure.isEmpty() ? secret : std::nullopt, failure); },
            Qt::QueuedConnection);
    }
    void write(const QString &name, const QString &secret, QObject *context,
               WriteHandler done) override
    {
        if (m_failure.isEmpty()) {
            if (secret.isEmpty())
                m_secrets.remove(name);
            else
                m_secrets.insert(name, secret);
        }
        const QString failure = m_failure;
        QMetaObject::invokeMethod(
            context, [done, failure] { done(failure); }, Qt::QueuedConnection);
    }

private:
    QHash<QString, QString> m_secrets;
    QString m_failure;
};

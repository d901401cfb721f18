/*
 * Reads, writes and removes secrets through asynchronous QtKeychain jobs. Each call starts one job
 * that deletes itself when finished and reports through the handler, provided the context still
 * exists.
 */
#include "account/KeychainSecretStore.h"

#include <QPointer>

#include <qt6keychain/keychain.h>

namespace {
constexpr const char *kService = "Tavix";
} // namespace

void KeychainSecretStore::read(const QString &name, QObject *context, ReadHandler done)
{
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
    job->setAutoDelete(true);
    job->setKey(name);
    QPointer<QObject> guard(context);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done] {
        if (!guard)
            return;
        switch (job->error()) {
        case QKeychain::NoError:
            return done(job->textData(), QString());
        case QKeychain::EntryNotFound:
            // A missing entry is not an error: no value with an empty message, while the default
            // case gives no value with a reason.
            return done(std::nullopt, QString());
        default:
            // The job's text names the keychain's trouble, never the secret.
            return done(std::nullopt, job->errorString());
        }
    });
    job->start();
}

void KeychainSecretStore::write(const QString &name, const QString &secret, QObject *context,
                                WriteHandler done)
{
    QKeychain::Job *job = nullptr;
    // An empty secret removes the entry instead of storing an empty one.
    if (secret.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(QLatin1String(kService));
    } else {
        auto *writeJob = new QKeychain::WritePasswordJob(QLatin1String(kService));
        writeJob->setTextData(secret);
        job = writeJob;
    }
    job->setAutoDelete(true);
    job->setKey(name);
    QPointer<QObject> guard(context);
    // Removing an entry that does not exist counts as success, since the wanted state is already
    // reached; for a write the same code stays an error.
    const bool removing = secret.isEmpty();
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done, removing] {
        if (!guard)
            return;
        const bool ok = job->error() == QKeychain::NoError ||
                        (removing && job->error() == QKeychain::EntryNotFound);
        done(ok ? QString() : job->errorString());
    });
    job->start();
}

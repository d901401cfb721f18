#pragma once

// The account state as the application builds it over the embedded backend: a data folder
// of its own, signed in or out, with a balance. Changes to the account are written to the
// backend, as another client would, and reach the state through its listeners.
#include "support/BackendFixture.h"

#include "account/AccountController.h"
#include "account/LocalBackend.h"

#include <QTemporaryDir>

#include <memory>

class LocalAccount {
public:
    // Announces no version until announceVersion(); the running version is 1.0.0.
    explicit LocalAccount(bool signedIn = true, double balanceCents = 1234)
    {
        const QString error = LocalBackend::writeFixture(dir.path(), signedIn, balanceCents);
        if (!error.isEmpty())
            qWarning("The account could not be written: %s", qPrintable(error));
        backend = std::make_unique<LocalBackend>(dir.path());
        fixture::set(*backend, QLatin1String(LocalBackend::settingsPath),
                     {{QStringLiteral("increasePercentage"), qint64(0)}});
        auth = std::make_unique<AccountController>(backend.get(), QStringLiteral("1.0.0"));
    }

    QString balancePath() const { return QStringLiteral("tokenUsage/") + backend->localUid(); }
    bool setBalance(double cents)
    {
        return !fixture::set(*backend, balancePath(), {{QStringLiteral("currentBalance"), cents}});
    }
    bool announceVersion(const QString &version)
    {
        return !fixture::set(*backend, QLatin1String(LocalBackend::settingsPath),
                             {{QStringLiteral("version"), version}});
    }

    QTemporaryDir dir;
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<AccountController> auth;
};

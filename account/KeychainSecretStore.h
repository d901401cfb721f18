#pragma once

#include "core/SecretStore.h"

// Secrets in the system keychain (the Secret Service on Linux desktops) through QtKeychain,
// under the service name "Tavix". Where no keychain service answers, every call fails with
// its reason and the caller decides what to do with the secret.
class KeychainSecretStore : public SecretStore {
public:
    void read(const QString &name, QObject *context, ReadHandler done) override;
    void write(const QString &name, const QString &secret, QObject *context,
               WriteHandler done) override;
};

#pragma once

#include "Platform/SecretStore.h"

/// Secrets in the Secret Service of the session bus (GNOME Keyring, KWallet, KeePassXC), as
/// items with the attributes "service" and "account" in the default collection.
class LibsecretStore final : public SecretStore {
public:
    SecretLookup lookup(const QString &service, const QString &account) override;
    void store(const QString &service, const QString &account, const QString &label,
        const QByteArray &secret) override;
    void remove(const QString &service, const QString &account) override;
    UnlockOutcome unlock() override;
};

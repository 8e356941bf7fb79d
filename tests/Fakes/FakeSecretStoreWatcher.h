#pragma once

#include "Platform/SecretStoreWatcher.h"

/// The key store's change signal, sent when the test says so.
class FakeSecretStoreWatcher final : public SecretStoreWatcher {
public:
    void announceChange() { emit changed(); }
};

#pragma once

#include "Core/Errors.h"

#include <QString>

#include <memory>
#include <optional>

class SecretStore;

/// The secrets the program keeps.
enum class KeychainKey { openAIAPIKey };

/// The key store refused to save; `status` is its status code. `promptDismissed`: it asked for its
/// password first and the user dismissed the prompt.
class KeychainError : public UserFacingError {
public:
    explicit KeychainError(int status, bool promptDismissed = false);
    int status() const noexcept { return m_status; }
    bool promptDismissed() const noexcept { return m_promptDismissed; }

private:
    int m_status;
    bool m_promptDismissed;
};

/// What the key store said about a key.
enum class KeyStoreState {
    stored, ///< a usable key is stored
    missing, ///< no usable key: no item, or one that load() would refuse
    locked, ///< the key store is locked; nothing can be read or saved until it is unlocked
    unavailable, ///< no key store answers (no Secret Service on the session bus)
};

/// How a request to unlock the key store ended.
enum class KeyStoreUnlock {
    unlocked, ///< the key store is unlocked (or was not locked)
    dismissed, ///< the user dismissed the key store's prompt; it stays locked
    failed, ///< no key store answers, it could not ask the user, or nothing tells the outcome
};

/// The user's OpenAI API key in the desktop's key store, as one item with the attributes
/// service "wkz.acsclrx.qlxilyx.tvrythbwyab" and account "openAIAPIKey". Callable from any thread.
/// Nothing here trims or logs a secret.
class KeychainService {
public:
    KeychainService() = delete;

    static QString service();
    static QString account(KeychainKey key);

    /// The stored secret, unchanged, or none: no item, an unreadable store, bytes that are not
    /// UTF-8, an empty secret, or a secret holding a control character (a line break, a tab, ...).
    /// The last rule keeps a pasted key with a stray line break out of every HTTP header: all
    /// readers of the key come through here, so such a key counts as no key everywhere.
    static std::optional<QString> load(KeychainKey key) { return read(key).key; }

    struct Read {
        KeyStoreState state = KeyStoreState::missing;
        /// The key, by the rules of load(); present exactly when the state is `stored`.
        std::optional<QString> key;
    };
    /// Reads the key and tells why there is none. Never asks the user to unlock the store.
    static Read read(KeychainKey key);
    /// Asks the key store to unlock (the desktop shows its own prompt); blocks until the user has
    /// answered.
    static KeyStoreUnlock unlock();

    /// Stores the text as given, creating or replacing the item; throws KeychainError.
    static void save(KeychainKey key, const QString &value);

    /// Deletes the item; failures are ignored (the clean removal uses it).
    static void remove(KeychainKey key);
    /// True when the store holds an item for the key, whatever its content.
    static bool isStored(KeychainKey key);

    /// The store behind the service; the application installs the desktop's store at start.
    /// Without a store, load gives none and save fails.
    static void setStore(std::shared_ptr<SecretStore> store);
};

#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

/// A store refused to keep a secret; `code` is the store's own status code. `dismissed`: the
/// store asked the user for its password first (to unlock or to create its collection), and the
/// user dismissed that prompt.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(int code, const std::string &message, bool dismissed = false)
        : std::runtime_error(message)
        , m_code(code)
        , m_dismissed(dismissed)
    { }
    int code() const noexcept { return m_code; }
    bool dismissed() const noexcept { return m_dismissed; }

private:
    int m_code;
    bool m_dismissed;
};

/// What one read of the store found.
struct SecretLookup {
    enum class Outcome {
        found, ///< the item's bytes are in `secret`
        notFound, ///< the store answers and holds no such item
        locked, ///< the item, or the collection it would live in, is locked
        unavailable, ///< no store answers on the session bus
    };
    Outcome outcome = Outcome::notFound;
    QByteArray secret;

    static SecretLookup found(QByteArray bytes) { return { Outcome::found, std::move(bytes) }; }
    static SecretLookup notFound() { return { Outcome::notFound, {} }; }
    static SecretLookup locked() { return { Outcome::locked, {} }; }
    static SecretLookup unavailable() { return { Outcome::unavailable, {} }; }
};

/// The desktop's store of secrets, one item per (service, account) pair. Every call blocks, for
/// as long as the store takes to start or the user takes to answer its prompt: call it off the
/// main thread. Callable from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    /// Reads the item without asking the user for anything: a locked item stays locked.
    virtual SecretLookup lookup(const QString &service, const QString &account) = 0;
    /// Creates the item or replaces the secret of the existing one; throws SecretStoreError. A
    /// locked or missing collection is first unlocked or created through the desktop's prompt.
    virtual void store(
        const QString &service, const QString &account, const QString &label, const QByteArray &secret)
        = 0;
    /// Deletes the item; a missing item is no error and failures are ignored.
    virtual void remove(const QString &service, const QString &account) = 0;
    /// How a request to unlock ended.
    enum class UnlockOutcome {
        unlocked, ///< the collection is unlocked (or was not locked)
        dismissed, ///< the user dismissed the desktop's prompt; the collection stays locked
        failed, ///< no store answers, it could not ask the user, it went away before the user
                ///< answered, or nothing tells the outcome
    };
    /// Asks the store to unlock the collection the items live in; the desktop shows its own
    /// password prompt, and the call returns once the user has answered it or the store is gone.
    virtual UnlockOutcome unlock() = 0;
};

#pragma once

#include "Platform/SecretStore.h"

#include <QHash>

#include <condition_variable>
#include <mutex>

/// An in-memory secret store. `refuseWith` makes every store fail with that status; `locked`
/// and `unavailable` answer every read and write as a locked or an absent store would (unlock()
/// unlocks, unless `dismissUnlock` answers it, and a write into the locked store, as a user who
/// dismisses the prompt, or `failUnlock`
/// as a store that could not ask the user); `hold()` keeps
/// every call waiting until `release()`, as a store that takes its time to start;
/// `keepPromptOpen()` keeps unlock() waiting until `answerPrompt()`, as for the user's answer to
/// the desktop's prompt, while other calls go on.
class FakeSecretStore final : public SecretStore {
public:
    SecretLookup lookup(const QString &service, const QString &account) override
    {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        ++lookups;
        if (unavailable)
            return SecretLookup::unavailable();
        if (locked)
            return SecretLookup::locked();
        auto it = m_items.find(service + QLatin1Char('\n') + account);
        if (it == m_items.end())
            return SecretLookup::notFound();
        return SecretLookup::found(*it);
    }
    void store(
        const QString &service, const QString &account, const QString &, const QByteArray &secret) override
    {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        if (refuseWith != 0)
            throw SecretStoreError(refuseWith, "refused");
        if (locked && !unavailable && dismissUnlock)
            throw SecretStoreError(-1, "dismissed", true);
        if (unavailable || locked)
            throw SecretStoreError(-1, unavailable ? "no store" : "locked");
        m_items.insert(service + QLatin1Char('\n') + account, secret);
    }
    void remove(const QString &service, const QString &account) override
    {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        m_items.remove(service + QLatin1Char('\n') + account);
    }
    UnlockOutcome unlock() override
    {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        m_released.wait(lock, [this] { return !m_promptOpen; });
        ++unlocks;
        if (unavailable)
            return UnlockOutcome::failed;
        if (failUnlock)
            return locked ? UnlockOutcome::failed : UnlockOutcome::unlocked;
        if (dismissUnlock)
            return locked ? UnlockOutcome::dismissed : UnlockOutcome::unlocked;
        locked = false;
        return UnlockOutcome::unlocked;
    }
    /// Another program unlocks the store.
    void unlockElsewhere()
    {
        std::lock_guard lock(m_mutex);
        locked = false;
    }
    int lookupCount() const
    {
        std::lock_guard lock(m_mutex);
        return lookups;
    }
    int itemCount() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_items.size());
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_released.notify_all();
    }
    void keepPromptOpen()
    {
        std::lock_guard lock(m_mutex);
        m_promptOpen = true;
    }
    void answerPrompt()
    {
        std::lock_guard lock(m_mutex);
        m_promptOpen = false;
        m_released.notify_all();
    }

    // Set before the calls they shape, or while the store is held.
    int refuseWith = 0;
    bool locked = false;
    bool unavailable = false;
    bool dismissUnlock = false;
    bool failUnlock = false;
    int lookups = 0;
    int unlocks = 0;

private:
    void waitWhileHeld(std::unique_lock<std::mutex> &lock)
    {
        m_released.wait(lock, [this] { return !m_held; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_promptOpen = false;
    QHash<QString, QByteArray> m_items;
};

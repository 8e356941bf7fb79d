#pragma once

#include "Platform/SecretStore.h"

#include <QHash>

#include <mutex>

/// An in-memory secret store; `refuseWith` makes every store fail with that status.
class FakeSecretStore final : public SecretStore {
public:
    std::optional<QByteArray> lookup(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(service + QLatin1Char('\n') + account);
        if (it == m_items.end())
            return std::nullopt;
        return *it;
    }
    void store(const QString &service, const QString &account, const QString &, const QByteArray &secret) override
    {
        std::lock_guard lock(m_mutex);
        if (refuseWith != 0)
            throw SecretStoreError(refuseWith, "refused");
        m_items.insert(service + QLatin1Char('\n') + account, secret);
    }
    void remove(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        m_items.remove(service + QLatin1Char('\n') + account);
    }
    int itemCount() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_items.size());
    }

    int refuseWith = 0;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_items;
};

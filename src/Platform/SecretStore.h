#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

/// A store refused to keep a secret; `code` is the store's own status code.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

/// The desktop's store of secrets, one item per (service, account) pair. Callable from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    /// The stored bytes, or none when there is no item or the store cannot be read.
    virtual std::optional<QByteArray> lookup(const QString &service, const QString &account) = 0;
    /// Creates the item or replaces the secret of the existing one; throws SecretStoreError.
    virtual void store(const QString &service, const QString &account, const QString &label,
                       const QByteArray &secret)
        = 0;
    /// Deletes the item; a missing item is no error and failures are ignored.
    virtual void remove(const QString &service, const QString &account) = 0;
};

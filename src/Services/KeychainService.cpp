/*
 * Translates the answers of the desktop's key store into the states and errors that callers see.
 * Each call copies the shared pointer to the current store under a mutex and then works without
 * the lock. Replacing the store therefore does not destroy it under a running call, and a blocking
 * unlock prompt does not hold up other calls.
 */
#include "Services/KeychainService.h"

#include "Platform/SecretStore.h"

#include <QStringDecoder>

#include <mutex>

namespace {

std::mutex storeMutex;
std::shared_ptr<SecretStore> currentStore;

std::shared_ptr<SecretStore> store()
{
    std::lock_guard lock(storeMutex);
    return currentStore;
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The key store has no status for "no store at all"; this one says so in the message.
constexpr int noStoreStatus = -1;

} // namespace

KeychainError::KeychainError(int status, bool promptDismissed)
    : UserFacingError(
        QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. Status: %1")
            .arg(status))
    , m_status(status)
    , m_promptDismissed(promptDismissed)
{ }

QString KeychainService::service()
{
    return QStringLiteral("wkz.acsclrx.qlxilyx.tvrythbwyab");
}

QString KeychainService::account(KeychainKey key)
{
    switch (key) {
    case KeychainKey::openAIAPIKey:
        return QStringLiteral("openAIAPIKey");
    }
    return {};
}

KeychainService::Read KeychainService::read(KeychainKey key)
{
    // The local copy keeps the store alive until this call returns, even if setStore() replaces it
    // meanwhile.
    const auto backend = store();
    if (!backend)
        return { KeyStoreState::unavailable, std::nullopt };
    const SecretLookup found = backend->lookup(service(), account(key));
    switch (found.outcome) {
    case SecretLookup::Outcome::found:
        break;
    case SecretLookup::Outcome::notFound:
        return { KeyStoreState::missing, std::nullopt };
    case SecretLookup::Outcome::locked:
        return { KeyStoreState::locked, std::nullopt };
    case SecretLookup::Outcome::unavailable:
        return { KeyStoreState::unavailable, std::nullopt };
    }
    // An item with an empty secret reads as missing, although isStored() answers true for it.
    if (found.secret.isEmpty())
        return { KeyStoreState::missing, std::nullopt };
    // Stateless makes a character cut off at the end an error; otherwise the decoder would hold
    // its bytes back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: decode() does its work on conversion, and hasError() below needs
    // that to have happened.
    QString text = decoder.decode(found.secret);
    if (decoder.hasError() || text.isEmpty() || hasControlCharacter(text))
        return { KeyStoreState::missing, std::nullopt };
    return { KeyStoreState::stored, std::move(text) };
}

KeyStoreUnlock KeychainService::unlock()
{
    const auto backend = store();
    if (!backend)
        return KeyStoreUnlock::failed;
    switch (backend->unlock()) {
    case SecretStore::UnlockOutcome::unlocked:
        return KeyStoreUnlock::unlocked;
    case SecretStore::UnlockOutcome::dismissed:
        return KeyStoreUnlock::dismissed;
    case SecretStore::UnlockOutcome::failed:
        break;
    }
    return KeyStoreUnlock::failed;
}

void KeychainService::save(KeychainKey key, const QString &value)
{
    const auto backend = store();
    if (!backend)
        throw KeychainError(noStoreStatus);
    try {
        backend->store(
            service(), account(key), QStringLiteral("Dictane: OpenAI-API-Schlüssel"), value.toUtf8());
    } catch (const SecretStoreError &error) {
        // Callers see KeychainError alone for a refused save; the status and the dismissed prompt
        // are carried over.
        throw KeychainError(error.code(), error.dismissed());
    }
}

void KeychainService::remove(KeychainKey key)
{
    // Without a store there is nothing to delete, so the call quietly does nothing.
    if (const auto backend = store())
        backend->remove(service(), account(key));
}

bool KeychainService::isStored(KeychainKey key)
{
    const auto backend = store();
    // False also when the store is locked, unavailable or not set, so false does not prove that no
    // item exists.
    return backend && backend->lookup(service(), account(key)).outcome == SecretLookup::Outcome::found;
}

void KeychainService::setStore(std::shared_ptr<SecretStore> newStore)
{
    std::lock_guard lock(storeMutex);
    currentStore = std::move(newStore);
}

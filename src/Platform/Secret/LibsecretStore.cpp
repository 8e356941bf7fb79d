#include "Platform/Secret/LibsecretStore.h"

#include <QScopeGuard>

#include <libsecret/secret.h>

namespace {

// Items are matched by their two attributes alone, so that any client of the Secret Service that
// knows the service and account finds the same item.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        "app.dictane.mac.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct Attributes {
    Attributes(const QString &service, const QString &account)
        : serviceUtf8(service.toUtf8())
        , accountUtf8(account.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char *>("service"), serviceUtf8.data());
        g_hash_table_insert(table, const_cast<char *>("account"), accountUtf8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }

    QByteArray serviceUtf8;
    QByteArray accountUtf8;
    GHashTable *table;
};

// Connects to the Secret Service; starts it through D-Bus activation when it is not running,
// which can take the bus's whole activation time-out when it never comes up.
SecretService *connectToSecretService(GError **error)
{
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

SecretLookup failedLookup(GError *error)
{
    const bool locked = error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    if (error)
        g_error_free(error);
    return locked ? SecretLookup::locked() : SecretLookup::unavailable();
}

SecretCollection *defaultCollection(SecretService *service)
{
    GError *error = nullptr;
    SecretCollection *collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error)
        g_error_free(error);
    return collection;
}

enum class LockState { locked, unlocked, unknown };

LockState defaultCollectionLockState(SecretService *service)
{
    SecretCollection *collection = defaultCollection(service);
    if (!collection)
        return LockState::unknown;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? LockState::locked : LockState::unlocked;
}

bool defaultCollectionLocked(SecretService *service)
{
    return defaultCollectionLockState(service) == LockState::locked;
}

/// The unique name that owns `name` on the bus; empty when nobody does.
QByteArray nameOwner(GDBusConnection *bus, const char *name)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return {};
    }
    const gchar *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    QByteArray result(owner);
    g_variant_unref(reply);
    return result;
}

// GNOME Keyring shows its password prompt through a prompter of its own on the bus, and answers a
// prompt that it could not show (no display, a prompter that does not start) as one the user
// dismissed. A prompter that showed a prompt stays on the bus for some seconds after it: none
// there means that nobody was asked. Other stores show their own dialogs and are taken at their
// word.
bool promptWasNeverShown(SecretService *service)
{
    GDBusConnection *bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const QByteArray store = nameOwner(bus, "org.freedesktop.secrets");
    if (store.isEmpty() || store != nameOwner(bus, "org.gnome.keyring"))
        return false;
    return nameOwner(bus, "org.gnome.keyring.SystemPrompter").isEmpty()
        && nameOwner(bus, "org.gnome.keyring.PrivatePrompter").isEmpty();
}

} // namespace

SecretLookup LibsecretStore::lookup(const QString &service, const QString &account)
{
    GError *error = nullptr;
    SecretService *secretService = connectToSecretService(&error);
    if (!secretService)
        return failedLookup(error);
    const auto releaseService = qScopeGuard([&] { g_object_unref(secretService); });

    // Searched without unlocking: a read must never pop up the desktop's password prompt, the
    // user asks for that with "Entsperren".
    Attributes attributes(service, account);
    GList *items = secret_service_search_sync(secretService, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    if (error)
        return failedLookup(error);
    const auto releaseItems = qScopeGuard([&] { g_list_free_full(items, g_object_unref); });

    bool sawLocked = false;
    for (GList *entry = items; entry; entry = entry->next) {
        auto *item = static_cast<SecretItem *>(entry->data);
        if (secret_item_get_locked(item)) {
            sawLocked = true;
            continue;
        }
        SecretValue *value = secret_item_get_secret(item);
        if (!value)
            continue;
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        QByteArray secret(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return SecretLookup::found(std::move(secret));
    }
    // Some stores do not list the items of a locked collection at all; while the default
    // collection is locked nothing can be read or saved, whether the item is there or not.
    if (sawLocked || defaultCollectionLocked(secretService))
        return SecretLookup::locked();
    return SecretLookup::notFound();
}

void LibsecretStore::store(
    const QString &service, const QString &account, const QString &label, const QByteArray &secret)
{
    Attributes attributes(service, account);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError *error = nullptr;
    // The Secret Service replaces the secret of an item whose attributes match.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table,
        SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error) {
        SecretStoreError failure(error->code != 0 ? error->code : -1, error->message ? error->message : "");
        g_error_free(error);
        throw failure;
    }
    if (!stored)
        throw SecretStoreError(-1, "the secret service refused to store the item");
}

void LibsecretStore::remove(const QString &service, const QString &account)
{
    Attributes attributes(service, account);
    GError *error = nullptr;
    secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    if (error)
        g_error_free(error);
}

SecretStore::UnlockOutcome LibsecretStore::unlock()
{
    GError *error = nullptr;
    SecretService *secretService = connectToSecretService(&error);
    if (!secretService) {
        g_error_free(error);
        return UnlockOutcome::failed;
    }
    const auto releaseService = qScopeGuard([&] { g_object_unref(secretService); });
    SecretCollection *collection = defaultCollection(secretService);
    if (!collection)
        return UnlockOutcome::failed;
    const auto releaseCollection = qScopeGuard([&] { g_object_unref(collection); });
    if (!secret_collection_get_locked(collection))
        return UnlockOutcome::unlocked;
    // Blocks until the user has answered the desktop's prompt (or dismissed it).
    GList *objects = g_list_append(nullptr, collection);
    GList *unlocked = nullptr;
    const gint unlockedCount = secret_service_unlock_sync(secretService, objects, nullptr, &unlocked, &error);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (error) {
        g_error_free(error);
        return UnlockOutcome::failed;
    }
    if (unlockedCount > 0)
        return UnlockOutcome::unlocked;
    // A dismissed prompt is no error to the service: it completes with nothing unlocked.
    switch (defaultCollectionLockState(secretService)) {
    case LockState::unlocked:
        return UnlockOutcome::unlocked; // by another program meanwhile
    case LockState::unknown:
        return UnlockOutcome::failed; // nothing tells that it opened
    case LockState::locked:
        break;
    }
    return promptWasNeverShown(secretService) ? UnlockOutcome::failed : UnlockOutcome::dismissed;
}

#include "Platform/Secret/LibsecretStore.h"

#include <QScopeGuard>

#include <libsecret/secret.h>

#include <optional>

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

/// Throws what `error` says (freed here), or `otherwise` when there is none.
[[noreturn]] void throwStoreError(GError *error, const char *otherwise)
{
    SecretStoreError failure(error && error->code != 0 ? error->code : -1,
        error && error->message ? error->message : otherwise);
    if (error)
        g_error_free(error);
    throw failure;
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

bool defaultCollectionLocked(SecretService *service)
{
    SecretCollection *collection = defaultCollection(service);
    if (!collection)
        return false;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked;
}

const char *const secretsName = "org.freedesktop.secrets";
const char *const secretsPath = "/org/freedesktop/secrets";
const char *const serviceInterface = "org.freedesktop.Secret.Service";

/// Calls `method` of the Secret Service's object at `path` on `owner`; null when it failed.
GVariant *callStore(GDBusConnection *bus, const QByteArray &owner, const char *path, const char *interfaceName,
    const char *method, GVariant *parameters, const GVariantType *replyType)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, owner.constData(), path, interfaceName, method,
        parameters, replyType, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (error)
        g_error_free(error);
    return reply;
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

/// The object path of the default collection; empty when there is none.
QByteArray defaultCollectionPath(GDBusConnection *bus, const QByteArray &owner)
{
    GVariant *reply = callStore(bus, owner, secretsPath, serviceInterface, "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
    if (!reply)
        return {};
    const gchar *path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    QByteArray result(path);
    g_variant_unref(reply);
    return result == "/" ? QByteArray() : result;
}

enum class LockState { locked, unlocked, unknown };

LockState lockStateOf(GDBusConnection *bus, const QByteArray &owner, const QByteArray &collection)
{
    if (collection.isEmpty())
        return LockState::unknown;
    GVariant *reply = callStore(bus, owner, collection.constData(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return LockState::unknown;
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    LockState state = LockState::unknown;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        state = g_variant_get_boolean(value) ? LockState::locked : LockState::unlocked;
    g_variant_unref(value);
    g_variant_unref(reply);
    return state;
}

// GNOME Keyring shows its password prompt through a prompter of its own on the bus, and answers a
// prompt that it could not show (no display, a prompter that does not start) as one the user
// dismissed. A prompter that showed a prompt stays on the bus for some seconds after it: none
// there means that nobody was asked. Other stores show their own dialogs and are taken at their
// word.
bool promptWasNeverShown(GDBusConnection *bus)
{
    const QByteArray store = nameOwner(bus, secretsName);
    if (store.isEmpty() || store != nameOwner(bus, "org.gnome.keyring"))
        return false;
    return nameOwner(bus, "org.gnome.keyring.SystemPrompter").isEmpty()
        && nameOwner(bus, "org.gnome.keyring.PrivatePrompter").isEmpty();
}

enum class PromptEnd { answered, dismissed, storeGone };

struct PromptWait {
    GMainLoop *loop = nullptr;
    std::optional<PromptEnd> end;
};

void promptCompleted(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
    GVariant *parameters, gpointer data)
{
    auto *wait = static_cast<PromptWait *>(data);
    gboolean dismissed = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
        g_variant_get(parameters, "(bv)", &dismissed, nullptr);
    if (!wait->end)
        wait->end = dismissed ? PromptEnd::dismissed : PromptEnd::answered;
    g_main_loop_quit(wait->loop);
}

void storeVanished(GDBusConnection *, const gchar *, gpointer data)
{
    auto *wait = static_cast<PromptWait *>(data);
    if (!wait->end)
        wait->end = PromptEnd::storeGone;
    g_main_loop_quit(wait->loop);
}

/// Shows the prompt that the store `owner` (its unique name) made and waits until the user has
/// answered it, or until that store left the bus: a store that dies under its prompt never
/// answers, and libsecret's own wait would then last for ever.
PromptEnd runPrompt(GDBusConnection *bus, const QByteArray &owner, const char *prompt)
{
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait;
    wait.loop = g_main_loop_new(context, FALSE);
    const guint completed = g_dbus_connection_signal_subscribe(bus, owner.constData(),
        "org.freedesktop.Secret.Prompt", "Completed", prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        promptCompleted, &wait, nullptr);
    const guint watch = g_bus_watch_name_on_connection(
        bus, owner.constData(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, storeVanished, &wait, nullptr);
    GVariant *shown = callStore(bus, owner, prompt, "org.freedesktop.Secret.Prompt", "Prompt",
        g_variant_new("(s)", ""), nullptr);
    if (shown) {
        g_variant_unref(shown);
        if (!wait.end)
            g_main_loop_run(wait.loop);
    } else if (!wait.end) {
        wait.end = PromptEnd::storeGone;
    }
    g_bus_unwatch_name(watch);
    g_dbus_connection_signal_unsubscribe(bus, completed);
    // What was queued for the ended subscriptions is dropped here, before `wait` goes.
    while (g_main_context_iteration(context, FALSE)) { }
    g_main_loop_unref(wait.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return *wait.end;
}

/// The prompt path of a reply whose last value is the prompt ("/" and none: no prompt).
QByteArray promptOf(GVariant *reply)
{
    GVariant *last = g_variant_get_child_value(reply, g_variant_n_children(reply) - 1);
    QByteArray path(g_variant_get_string(last, nullptr));
    g_variant_unref(last);
    return path == "/" ? QByteArray() : path;
}

enum class Opening { open, dismissed, failed };

/// Opens the default collection: unlocks it, or, with `create`, makes it when there is none yet.
/// Either may bring up the desktop's password prompt; this returns once the user has answered it
/// or the store is gone.
Opening openDefaultCollection(GDBusConnection *bus, bool create)
{
    const QByteArray owner = nameOwner(bus, secretsName);
    if (owner.isEmpty())
        return Opening::failed;
    QByteArray collection = defaultCollectionPath(bus, owner);
    GVariant *reply = nullptr;
    if (collection.isEmpty()) {
        if (!create)
            return Opening::failed;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
            g_variant_new_string("Standard"));
        reply = callStore(bus, owner, secretsPath, serviceInterface, "CreateCollection",
            g_variant_new("(a{sv}s)", &properties, "default"), G_VARIANT_TYPE("(oo)"));
    } else {
        switch (lockStateOf(bus, owner, collection)) {
        case LockState::unlocked:
            return Opening::open;
        case LockState::unknown:
            return Opening::failed;
        case LockState::locked:
            break;
        }
        const gchar *paths[] = { collection.constData(), nullptr };
        reply = callStore(bus, owner, secretsPath, serviceInterface, "Unlock",
            g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"));
    }
    if (!reply)
        return Opening::failed;
    const QByteArray prompt = promptOf(reply);
    g_variant_unref(reply);
    const PromptEnd end = prompt.isEmpty() ? PromptEnd::answered : runPrompt(bus, owner, prompt.constData());
    if (end == PromptEnd::storeGone)
        return Opening::failed;
    // The prompt's word is checked against the collection itself, which another program may
    // also have opened meanwhile.
    collection = defaultCollectionPath(bus, owner);
    if (collection.isEmpty() && !create)
        return Opening::failed;
    const LockState state = lockStateOf(bus, owner, collection);
    if (state == LockState::unlocked)
        return Opening::open;
    // Answered, and still not open: nothing tells that it opened.
    if (end == PromptEnd::answered || (state == LockState::unknown && !collection.isEmpty()))
        return Opening::failed;
    return promptWasNeverShown(bus) ? Opening::failed : Opening::dismissed;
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
    GError *error = nullptr;
    SecretService *secretService = connectToSecretService(&error);
    if (!secretService)
        throwStoreError(error, "no secret service");
    const auto releaseService = qScopeGuard([&] { g_object_unref(secretService); });
    // The prompt for a locked or missing default collection is followed here: libsecret's own tells
    // a dismissed prompt only as a refusal, and waits for ever for a store that dies under it. When
    // it could not be opened here, libsecret tries on its own as before.
    if (openDefaultCollection(g_dbus_proxy_get_connection(G_DBUS_PROXY(secretService)), true)
        == Opening::dismissed)
        throw SecretStoreError(-1, "the user dismissed the key store's prompt", true);

    Attributes attributes(service, account);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    // The Secret Service replaces the secret of an item whose attributes match.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table,
        SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error)
        throwStoreError(error, "");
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
    switch (openDefaultCollection(g_dbus_proxy_get_connection(G_DBUS_PROXY(secretService)), false)) {
    case Opening::open:
        return UnlockOutcome::unlocked;
    case Opening::dismissed:
        return UnlockOutcome::dismissed;
    case Opening::failed:
        break;
    }
    return UnlockOutcome::failed;
}

#include "Platform/Secret/LibsecretStore.h"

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
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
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

} // namespace

std::optional<QByteArray> LibsecretStore::lookup(const QString &service, const QString &account)
{
    Attributes attributes(service, account);
    GError *error = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray secret(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return secret;
}

void LibsecretStore::store(const QString &service, const QString &account, const QString &label,
                           const QByteArray &secret)
{
    Attributes attributes(service, account);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError *error = nullptr;
    // The Secret Service replaces the secret of an item whose attributes match.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                               label.toUtf8().constData(), value, nullptr, &error);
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

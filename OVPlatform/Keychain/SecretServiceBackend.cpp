// glib names a struct member `signals`, which Qt's keyword macro would rewrite:
// the glib and libsecret headers must come before any Qt header in this file.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "OVPlatform/Keychain/SecretBackend.h"

#include <QByteArray>
#include <QString>

namespace {

// One schema for every item: `service` is the application id, `account` names
// the secret ("session:<id>" or "key:<path>").
const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = {
        "org.orvalis.GenericPassword",
        // Items are matched by their two attributes alone, so an item keeps being
        // found whichever tool wrote it.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &schema;
}

bool meansNoService(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return true;  // the session bus itself cannot be reached
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Takes ownership of the error and throws it as a SecretBackendError.
[[noreturn]] void raise(GError* error)
{
    SecretBackendError failure;
    if (error) {
        failure.status = error->code;
        failure.message = QString::fromUtf8(error->message);
        failure.serviceUnavailable = meansNoService(error);
        g_error_free(error);
    } else {
        failure.status = -1;
    }
    throw failure;
}

struct Attributes {
    QByteArray service;
    QByteArray account;
    GHashTable* table = nullptr;

    Attributes(const QString& s, const QString& a) : service(s.toUtf8()), account(a.toUtf8())
    {
        table = secret_attributes_build(passwordSchema(), "service", service.constData(), "account",
                                        account.constData(), nullptr);
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

ItemList search(const QString& service, const QString& account, int flags)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList list;
    list.items = secret_service_search_sync(nullptr, passwordSchema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &error);
    if (error)
        raise(error);
    return list;
}

SecretValue* makeValue(const QByteArray& secret)
{
    return secret_value_new(secret.constData(), secret.size(), "text/plain");
}

class SecretServiceBackend final : public SecretBackend {
public:
    std::optional<QByteArray> lookup(const QString& service, const QString& account) override
    {
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(passwordSchema(), attributes.table, nullptr, &error);
        if (error)
            raise(error);
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QByteArray result(bytes, qsizetype(length));
        secret_value_unref(value);
        return result;
    }

    bool exists(const QString& service, const QString& account) override
    {
        // Attributes only: nothing is unlocked and no secret is read.
        return search(service, account, SECRET_SEARCH_ALL).items != nullptr;
    }

    bool update(const QString& service, const QString& account, const QByteArray& secret,
                const std::optional<QString>& label) override
    {
        ItemList list = search(service, account, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
        if (!list.items)
            return false;
        const QByteArray labelText = label ? label->toUtf8() : QByteArray();
        for (GList* node = list.items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            SecretValue* value = makeValue(secret);
            GError* error = nullptr;
            secret_item_set_secret_sync(item, value, nullptr, &error);
            secret_value_unref(value);
            if (error)
                raise(error);
            if (label) {
                secret_item_set_label_sync(item, labelText.constData(), nullptr, &error);
                if (error)
                    raise(error);
            }
        }
        return true;
    }

    void add(const QString& service, const QString& account, const QByteArray& secret, const QString& label) override
    {
        Attributes attributes(service, account);
        const QByteArray labelText = label.toUtf8();
        SecretValue* value = makeValue(secret);
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(passwordSchema(), attributes.table,
                                                                   SECRET_COLLECTION_DEFAULT, labelText.constData(),
                                                                   value, nullptr, &error);
        secret_value_unref(value);
        if (error || !stored)
            raise(error);
    }

    bool remove(const QString& service, const QString& account) override
    {
        Attributes attributes(service, account);
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(passwordSchema(), attributes.table, nullptr, &error);
        if (error)
            raise(error);
        return removed;
    }
};

}  // namespace

std::shared_ptr<SecretBackend> makeSecretServiceBackend()
{
    static const std::shared_ptr<SecretBackend> backend = std::make_shared<SecretServiceBackend>();
    return backend;
}

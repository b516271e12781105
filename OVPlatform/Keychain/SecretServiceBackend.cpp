// glib names a struct member `signals`, which Qt's keyword macro would rewrite:
// the glib and libsecret headers must come before any Qt header in this file.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "OVPlatform/Keychain/SecretBackend.h"

#include <QByteArray>
#include <QString>

#include <dlfcn.h>

#include <type_traits>

namespace {

// libsecret and what it brings along (gio, gobject, libmount, libblkid, libselinux)
// come to over a megabyte of resident pages and start-up work in every process that
// links them; most runs never touch the keyring, so it is loaded when first used.
// Only glib, which the toolkit loads anyway, is linked.
struct LibSecret {
    decltype(&secret_password_lookupv_binary_sync) lookup = nullptr;
    decltype(&secret_password_storev_binary_sync) store = nullptr;
    decltype(&secret_password_clearv_sync) clear = nullptr;
    decltype(&secret_service_search_sync) search = nullptr;
    decltype(&secret_item_set_secret_sync) setSecret = nullptr;
    decltype(&secret_item_set_label_sync) setLabel = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    QString failure;  // empty once everything was found
};

const LibSecret& libsecret()
{
    static const LibSecret lib = [] {
        LibSecret l;
        // Never closed: the library registers types with gobject that cannot be unloaded.
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            l.failure = QString::fromLocal8Bit(::dlerror());
            return l;
        }
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function && l.failure.isEmpty())
                l.failure = QStringLiteral("libsecret-1.so.0 has no %1").arg(QLatin1String(name));
        };
        bind(l.lookup, "secret_password_lookupv_binary_sync");
        bind(l.store, "secret_password_storev_binary_sync");
        bind(l.clear, "secret_password_clearv_sync");
        bind(l.search, "secret_service_search_sync");
        bind(l.setSecret, "secret_item_set_secret_sync");
        bind(l.setLabel, "secret_item_set_label_sync");
        bind(l.valueNew, "secret_value_new");
        bind(l.valueGet, "secret_value_get");
        bind(l.valueUnref, "secret_value_unref");
        bind(l.objectUnref, "g_object_unref");
        return l;
    }();
    if (!lib.failure.isEmpty()) {
        SecretBackendError failure;
        failure.status = -1;
        failure.message = lib.failure;
        failure.serviceUnavailable = true;
        throw failure;
    }
    return lib;
}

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
    // gio's error domains by name: gio itself is not linked.
    if (error->domain == g_quark_from_static_string("g-io-error-quark"))
        return true;  // the session bus itself cannot be reached
    if (error->domain == g_quark_from_static_string("g-dbus-error-quark")) {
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
        // What secret_attributes_build makes of the schema's two string attributes.
        table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.constData()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList()
    {
        if (items)
            g_list_free_full(items, libsecret().objectUnref);
    }
};

ItemList search(const QString& service, const QString& account, int flags)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList list;
    list.items = libsecret().search(nullptr, passwordSchema(), attributes.table, static_cast<SecretSearchFlags>(flags),
                                    nullptr, &error);
    if (error)
        raise(error);
    return list;
}

SecretValue* makeValue(const QByteArray& secret)
{
    return libsecret().valueNew(secret.constData(), secret.size(), "text/plain");
}

class SecretServiceBackend final : public SecretBackend {
public:
    std::optional<QByteArray> lookup(const QString& service, const QString& account) override
    {
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = libsecret().lookup(passwordSchema(), attributes.table, nullptr, &error);
        if (error)
            raise(error);
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* bytes = libsecret().valueGet(value, &length);
        QByteArray result(bytes, qsizetype(length));
        libsecret().valueUnref(value);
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
            libsecret().setSecret(item, value, nullptr, &error);
            libsecret().valueUnref(value);
            if (error)
                raise(error);
            if (label) {
                libsecret().setLabel(item, labelText.constData(), nullptr, &error);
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
        const gboolean stored = libsecret().store(passwordSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                  labelText.constData(), value, nullptr, &error);
        libsecret().valueUnref(value);
        if (error || !stored)
            raise(error);
    }

    bool remove(const QString& service, const QString& account) override
    {
        Attributes attributes(service, account);
        GError* error = nullptr;
        const gboolean removed = libsecret().clear(passwordSchema(), attributes.table, nullptr, &error);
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

/*
 * Tells whether a system tray host is reachable on the session D-Bus, over a private connection
 * closed when the function returns. It first asks the bus daemon whether the StatusNotifierWatcher
 * name has an owner, answering false when it has none or the query fails. It then reads the
 * watcher's IsStatusNotifierHostRegistered property. A watcher that does not answer, or answers
 * with anything but a boolean, counts as a host being present.
 */
#include "platform/tray_host.h"

#include <gio/gio.h>

#include <memory>

namespace skyloft::platform {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// Each blocking call waits at most half a second, bounding how long a stuck service can stall the
// caller.
constexpr int CALL_TIMEOUT_MS = 500;

// The connection is the function's own: closed before it is let go.
struct CloseAndUnref {
    void operator()(GDBusConnection* connection) const
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Connection = std::unique_ptr<GDBusConnection, CloseAndUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
    GVariant* arguments, const GVariantType* reply_type)
{
    GError* raw = nullptr;
    // NO_AUTO_START keeps the bus from launching a service to answer the call, so an absent
    // watcher is reported rather than started.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, path, interface, method, arguments, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &raw);
    // The error is freed unread; callers learn of a failure only as a null Variant.
    Error error(raw);
    return Variant(reply);
}

}  // namespace

bool tray_host_present()
{
    GError* raw = nullptr;
    // A connection of our own, not the process's shared one, so nothing here changes what other
    // parts of the program (the tray icon, the keyring) see of the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    Error address_error(raw);
    if (address == nullptr)
        return false;
    raw = nullptr;
    Connection bus(g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    // The address is needed only for connecting, so it is freed before any return below.
    g_free(address);
    Error connect_error(raw);
    if (!bus)
        return false;

    Variant owned = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", WATCHER), G_VARIANT_TYPE("(b)"));
    // has_owner stays FALSE when the call fails, so a failed query answers false.
    gboolean has_owner = FALSE;
    if (owned)
        g_variant_get(owned.get(), "(b)", &has_owner);
    if (!has_owner)
        return false;

    Variant hosts = call(bus.get(), WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"));
    // A watcher that owns its name but cannot report the property is taken as having a host.
    if (!hosts)
        return true;
    GVariant* boxed = nullptr;
    g_variant_get(hosts.get(), "(v)", &boxed);
    // g_variant_get hands back its own reference to the boxed value; owning it here frees it on
    // every return.
    Variant value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        return true;
    return g_variant_get_boolean(value.get()) != FALSE;
}

}  // namespace skyloft::platform

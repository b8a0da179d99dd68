#include "platform/secrets/KeyringLockWatch.h"

#include "platform/core/AppLog.h"

#include <gio/gio.h>

#include <QString>

namespace {

constexpr QStringView kTag = u"KeyringLockWatch";

const char* const kSecretService = "org.freedesktop.secrets";

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// A connection of the watch's own: libsecret's shared one runs its signals on whichever thread
// made its proxies, and a private one is not closed under the watch by anyone else.
GDBusConnection* connectToSessionBus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection = nullptr;
    if (address) {
        connection =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        g_free(address);
    }
    if (!connection) {
        AppLog::warning(kTag, QStringLiteral("cannot watch the keyring: %1")
                                  .arg(QString::fromUtf8(error ? error->message : "no session bus")));
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

}  // namespace

KeyringLockWatch::KeyringLockWatch(std::function<void()> onChange)
    : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    m_thread = std::thread([context = m_context, loop = m_loop, onChange = std::move(onChange)]() mutable {
        g_main_context_push_thread_default(context);
        if (GDBusConnection* connection = connectToSessionBus()) {
            auto* callback = &onChange;
            const guint subscriptions[] = {
                // A collection's Locked (and other properties) changed.
                g_dbus_connection_signal_subscribe(connection, kSecretService, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", nullptr, "org.freedesktop.Secret.Collection",
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onSignal, callback, nullptr),
                // CollectionChanged, CollectionCreated, CollectionDeleted.
                g_dbus_connection_signal_subscribe(connection, kSecretService, "org.freedesktop.Secret.Service",
                                                   nullptr, "/org/freedesktop/secrets", nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onSignal, callback, nullptr),
                // The service (re)started: its keyring may be open from the start.
                g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                   "NameOwnerChanged", "/org/freedesktop/DBus", kSecretService,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onSignal, callback, nullptr),
            };
            // The bus has the match rules once it answers a call made after them.
            GVariant* ping = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (ping)
                g_variant_unref(ping);
            onChange();
            g_main_loop_run(loop);
            for (const guint subscription : subscriptions)
                g_dbus_connection_signal_unsubscribe(connection, subscription);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
    });
}

KeyringLockWatch::~KeyringLockWatch() {
    // Runs once the loop turns, also when it has not started yet (the connection still being made).
    g_main_context_invoke(m_context, quitLoop, m_loop);
    m_thread.join();
    // Callbacks still queued on the context (a signal that came with the quit) go with it, unrun.
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

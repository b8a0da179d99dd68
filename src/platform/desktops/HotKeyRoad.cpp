#include "platform/desktops/HotKeyRoad.h"

#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"
#include "platform/dbus/DBusCall.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

namespace HotKeyRoad {

namespace {

// The bus and a desktop's own services answer at once; a portal the ask starts takes longer
// (PortalGlobalHotKeyService::isOffered has its own deadline).
constexpr std::chrono::milliseconds kAnswerDeadline{2000};

}  // namespace

Road choose(const Session& session) {
    if (session.desktop == DesktopKeyBindings::Desktop::gnome) {
        const bool portalFirst =
            !session.gnomeShellVersion || *session.gnomeShellVersion >= firstGnomeWithPortalShortcuts;
        if (portalFirst && session.portalOffersShortcuts)
            return Road::portal;
        if (session.gnomeCustomShortcutsServe)
            return Road::gnomeCustomShortcut;
    }
    return session.portalOffersShortcuts ? Road::portal : Road::x11Grab;
}

QString describe(Road road) {
    switch (road) {
        case Road::portal:
            return QStringLiteral("the desktop portal's GlobalShortcuts");
        case Road::gnomeCustomShortcut:
            return QStringLiteral("a GNOME custom keyboard shortcut");
        case Road::x11Grab:
            return QStringLiteral("an X11 grab (the key works only while an X11 window is in front)");
    }
    return {};
}

QCoro::Task<Session> ask(DesktopKeyBindings::Desktop desktop, QDBusConnection bus, QDBusConnection portalBus) {
    Session session;
    session.desktop = desktop;
    // Asked side by side: the portal may have to be started first.
    QCoro::Task<bool> portal = PortalGlobalHotKeyService::isOffered(portalBus);
    if (desktop == DesktopKeyBindings::Desktop::gnome) {
        QCoro::Task<std::optional<QVariant>> shell =
            DBusCall::property(bus, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                               QStringLiteral("org.gnome.Shell"), QStringLiteral("ShellVersion"), kAnswerDeadline);
        QCoro::Task<bool> daemon =
            DBusCall::hasOwner(bus, QStringLiteral("org.gnome.SettingsDaemon.MediaKeys"), kAnswerDeadline);
        const std::optional<QVariant> version = co_await shell;
        bool numbered = false;
        const int major = version ? version->toString().section(u'.', 0, 0).toInt(&numbered) : 0;
        if (numbered)
            session.gnomeShellVersion = major;
        session.gnomeCustomShortcutsServe = (co_await daemon) && GnomeCustomShortcutHotKeyService::isOffered();
    }
    session.portalOffersShortcuts = co_await portal;
    co_return session;
}

}  // namespace HotKeyRoad

#pragma once

#include "platform/desktops/DesktopKeyBindings.h"

#include <QDBusConnection>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Which way the hot key takes in a Wayland session, where an X11 grab sees no key typed into a
// native window: the desktop portal's GlobalShortcuts where the portal offers it; on GNOME before
// 48, whose portal has none, one of GNOME's own custom shortcuts, which its settings daemon grabs
// over every window (GNOME 48 is where that gives way to the portal); else the X11 grab, which
// works only while an X11 window is in front.
namespace HotKeyRoad {

enum class Road { portal, gnomeCustomShortcut, x11Grab };

// What the session says, as far as the choice goes.
struct Session {
    DesktopKeyBindings::Desktop desktop = DesktopKeyBindings::Desktop::other;
    bool portalOffersShortcuts = false;
    // GNOME Shell's major version; none where the shell does not say (not GNOME, or no shell).
    std::optional<int> gnomeShellVersion;
    // GNOME's custom shortcuts are installed (their settings schemas) and its settings daemon, which
    // grabs them, runs.
    bool gnomeCustomShortcutsServe = false;

    friend bool operator==(const Session&, const Session&) = default;
};

// The first GNOME whose portal binds global shortcuts.
inline constexpr int firstGnomeWithPortalShortcuts = 48;

Road choose(const Session& session);
QString describe(Road road);

// Asks the session (every call awaited, never waited for): whether the portal on `portalBus` offers
// GlobalShortcuts (the application's id registered there first), GNOME Shell's version and whether
// GNOME's settings daemon runs, on `bus`.
QCoro::Task<Session> ask(DesktopKeyBindings::Desktop desktop, QDBusConnection bus, QDBusConnection portalBus);

}  // namespace HotKeyRoad

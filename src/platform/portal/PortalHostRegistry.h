#pragma once

#include <QDBusConnection>

#include <QCoro/QCoroTask>

#include <chrono>

// The desktop portal's host registry (org.freedesktop.host.portal.Registry, xdg-desktop-portal 1.19
// and later). The portal takes a caller's app id from its first call, and a copy not started from
// its desktop entry (a terminal, scripts/run.sh, an autostart) gives none, which GNOME's
// GlobalShortcuts refuses. So the application's id is registered on a connection before its first
// other call to the portal, once for each run of the portal (one started anew knows nothing of the
// connections it served). The call also starts a portal that is not running. Older portals have no
// registry: nothing is registered, quietly. GUI thread.
namespace PortalHostRegistry {

inline const QString interface = QStringLiteral("org.freedesktop.host.portal.Registry");
// Long enough for the bus to start the portal, which at a login under load takes more than 10 s
// (the portal starts the desktop's backends before it answers).
inline constexpr std::chrono::milliseconds deadline{15000};

// Awaited before each call to the portal on `bus`: the first one registers the application's id
// (or learns that it cannot), the others wait for that, later ones return at once.
QCoro::Task<void> registered(QDBusConnection bus);
// Whether the portal now running took the application's id on `bus` (it then names what it makes
// for the application after the id).
bool knowsApplicationId(const QDBusConnection& bus);
// The connection of this name is being closed: what it registered goes with it. A connection made
// later under the same name is another to the portal, and is registered again.
void forget(const QString& connectionName);

}  // namespace PortalHostRegistry

#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>
#include <QStringList>

// Where the XDG desktop portal's interfaces live on the session bus.
namespace DesktopPortal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
// The bus names of the desktops' backends behind the portal. A backend holds the sessions the
// portal makes: when it ends they are gone, the portal not knowing it, and one started in its place
// knows none of them. (Qt 6.4's service watcher takes no pattern, so they are named.)
inline const QStringList backends = {
    QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.lxqt"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.xapp"),
    QStringLiteral("org.freedesktop.impl.portal.desktop.hyprland"),
};

// A watcher of the backends' owners on `bus` (serviceOwnerChanged), owned by `parent`.
inline QDBusServiceWatcher* watchBackends(const QDBusConnection& bus, QObject* parent) {
    auto* watcher = new QDBusServiceWatcher(parent);
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->setWatchedServices(backends);
    return watcher;
}

}  // namespace DesktopPortal

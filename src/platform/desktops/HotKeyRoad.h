#pragma once

#include "platform/desktops/DesktopKeyBindings.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QDBusServiceWatcher;
class QTimer;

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

// The bus names whose owners the choice on `desktop` depends on: the desktop portal's, and on GNOME
// its shell's and its settings daemon's.
QStringList namesAsked(DesktopKeyBindings::Desktop desktop);

// The road as the desktop's services come and go: a service the choice depends on that comes up
// after the start (GNOME's settings daemon, a portal started late) or goes makes the session asked
// again once the bus has settled, and a road other than the one in force is told. One ask at a time;
// a change while one is under way asks again after it. GUI thread.
class Follower : public QObject {
    Q_OBJECT

public:
    using Ask = std::function<QCoro::Task<Session>()>;

    // Watches `names` on `bus`; asks with `ask`, which takes nothing by reference.
    Follower(QDBusConnection bus, const QStringList& names, Ask ask, QObject* parent = nullptr);
    ~Follower() override;

    // Follows from `road`, the one in force; a name that came or went before is asked about now.
    void follow(Road road);
    std::optional<Road> road() const { return m_road; }

    // How long the bus may go on changing (a shell and its daemons come up together) before the
    // session is asked.
    static constexpr std::chrono::milliseconds settleAfter{300};

Q_SIGNALS:
    // The desktop's services now make another road the one to take.
    void roadChanged(HotKeyRoad::Road road, const HotKeyRoad::Session& session);

private:
    void onNameChanged(const QString& name, bool came);
    void askAgain();

    Ask m_ask;
    QDBusServiceWatcher* m_watcher;
    QTimer* m_settle;
    std::optional<Road> m_road;
    bool m_changedBefore = false;
    bool m_asking = false;
    bool m_askAgain = false;
};

}  // namespace HotKeyRoad

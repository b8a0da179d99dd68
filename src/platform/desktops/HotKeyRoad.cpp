/*
 * Chooses the hot key's road from what the session says, and chooses again as bus names come and
 * go. ask starts the portal, shell-version and settings-daemon queries together and fills a
 * Session; choose turns it into a Road by a fixed order of preference. Follower watches the names
 * from namesAsked and restarts a settle timer on each change. When the timer fires it awaits its
 * Ask and emits roadChanged only for a different road; changes seen before follow() wait until
 * then, and asks never overlap.
 */
#include "platform/desktops/HotKeyRoad.h"

#include "platform/core/AppLog.h"
#include "platform/dbus/DBusCall.h"
#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"
#include "platform/portal/DesktopPortal.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

namespace HotKeyRoad {

namespace {

// The bus and a desktop's own services answer at once; a portal the ask starts takes longer
// (PortalGlobalHotKeyService::isOffered has its own deadline).
constexpr std::chrono::milliseconds kAnswerDeadline{2000};
const QString kShell = QStringLiteral("org.gnome.Shell");
const QString kMediaKeys = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");

}  // namespace

// On GNOME 47 with the portal offering shortcuts and custom shortcuts serving, portalFirst is
// false and the custom shortcut wins; with the version unknown, the portal goes first.
Road choose(const Session& session) {
    if (session.desktop == DesktopKeyBindings::Desktop::gnome) {
        const bool portalFirst =
            !session.gnomeShellVersion || *session.gnomeShellVersion >= firstGnomeWithPortalShortcuts;
        if (portalFirst && session.portalOffersShortcuts)
            return Road::portal;
        if (session.gnomeCustomShortcutsServe)
            return Road::gnomeCustomShortcut;
    }
    // Also reached on GNOME when neither GNOME branch returned, so a GNOME before 48 without
    // custom shortcuts still takes the portal if it offers one.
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
    // Only for a value outside the three enumerators.
    return {};
}

QCoro::Task<Session> ask(DesktopKeyBindings::Desktop desktop, QDBusConnection bus, QDBusConnection portalBus) {
    Session session;
    session.desktop = desktop;
    // Asked side by side: the portal may have to be started first.
    QCoro::Task<bool> portal = PortalGlobalHotKeyService::isOffered(portalBus);
    if (desktop == DesktopKeyBindings::Desktop::gnome) {
        QCoro::Task<std::optional<QVariant>> shell =
            DBusCall::property(bus, kShell, QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.gnome.Shell"),
                               QStringLiteral("ShellVersion"), kAnswerDeadline);
        QCoro::Task<bool> daemon = DBusCall::hasOwner(bus, kMediaKeys, kAnswerDeadline);
        const std::optional<QVariant> version = co_await shell;
        bool numbered = false;
        // "46.2" gives 46 with numbered true; an empty or non-numeric answer leaves numbered false
        // and the version unset.
        const int major = version ? version->toString().section(u'.', 0, 0).toInt(&numbered) : 0;
        if (numbered)
            session.gnomeShellVersion = major;
        // The schema lookup runs only when the daemon's name has an owner.
        session.gnomeCustomShortcutsServe = (co_await daemon) && GnomeCustomShortcutHotKeyService::isOffered();
    }
    session.portalOffersShortcuts = co_await portal;
    co_return session;
}

QStringList namesAsked(DesktopKeyBindings::Desktop desktop) {
    if (desktop == DesktopKeyBindings::Desktop::gnome)
        return {DesktopPortal::service, kShell, kMediaKeys};
    return {DesktopPortal::service};
}

Follower::Follower(QDBusConnection bus, const QStringList& names, Ask ask, QObject* parent)
    : QObject(parent), m_ask(std::move(ask)), m_watcher(new QDBusServiceWatcher(this)), m_settle(new QTimer(this)) {
    m_watcher->setConnection(bus);
    // Both directions count: a service leaving can change the road as much as one arriving.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    m_watcher->setWatchedServices(names);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this](const QString& name) { onNameChanged(name, true); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& name) { onNameChanged(name, false); });
    m_settle->setSingleShot(true);
    // Each change restarts the single-shot timer, so a burst of changes gives one ask 300 ms after
    // the last.
    m_settle->setInterval(settleAfter);
    connect(m_settle, &QTimer::timeout, this, &Follower::askAgain);
}

Follower::~Follower() = default;

void Follower::follow(Road road) {
    m_road = road;
    // Clears the held change, so only one ask follows it.
    if (std::exchange(m_changedBefore, false))
        m_settle->start();
}

void Follower::onNameChanged(const QString& name, bool came) {
    if (!m_road) {
        // The first choice may have been asked before: asked again once it is in force.
        m_changedBefore = true;
        return;
    }
    AppLog::info(u"HotKey", QStringLiteral("%1 %2 the session bus: the hot key's way is chosen again")
                                .arg(name, came ? QStringLiteral("came on") : QStringLiteral("left")));
    m_settle->start();
}

void Follower::askAgain() {
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    // The coroutine takes the follower as a QPointer and the Ask by value, so both live in its
    // frame while it waits, and a deleted follower is noticed after the await.
    [](QPointer<Follower> self, Ask ask) -> QCoro::Task<void> {
        const Session session = co_await ask();
        if (!self)
            co_return;
        self->m_asking = false;
        const Road road = choose(session);
        if (road != self->m_road) {
            // Set before the signal, so slots read the new road.
            self->m_road = road;
            Q_EMIT self->roadChanged(road, session);
        } else {
            AppLog::info(u"HotKey", QStringLiteral("the hot key stays on %1").arg(describe(road)));
        }
        // Checked again because a slot of roadChanged may have deleted the follower; a change that
        // came during the ask starts one more.
        if (self && std::exchange(self->m_askAgain, false))
            self->askAgain();
    }(this, m_ask);
}

}  // namespace HotKeyRoad

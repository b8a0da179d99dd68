#include "FakePortalPeer.h"
#include "TestSupport.h"
#include "platform/desktops/DeferredHotKeyService.h"
#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"
#include "platform/desktops/HotKeyRoad.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using HotKeyRoad::Road;
using Desktop = DesktopKeyBindings::Desktop;

// GNOME 48 is where the portal takes over from the custom shortcut; below it the custom shortcut
// serves wherever GNOME's settings daemon runs, whatever the portal says. A shell that does not say
// its version leaves the portal first.
TEST(HotKeyRoadTest, ThePortalFromGnome48AndTheCustomShortcutBelow) {
    struct Case {
        const char* name;
        HotKeyRoad::Session session;
        Road road;
    };
    const Case cases[] = {
        {"GNOME 43, no GlobalShortcuts", {Desktop::gnome, false, 43, true}, Road::gnomeCustomShortcut},
        {"GNOME 43 with a portal that binds", {Desktop::gnome, true, 43, true}, Road::gnomeCustomShortcut},
        {"GNOME 47, no settings daemon", {Desktop::gnome, true, 47, false}, Road::portal},
        {"GNOME 48", {Desktop::gnome, true, 48, true}, Road::portal},
        {"GNOME 49", {Desktop::gnome, true, 49, false}, Road::portal},
        {"GNOME 48 without the portal's GlobalShortcuts", {Desktop::gnome, false, 48, true}, Road::gnomeCustomShortcut},
        {"GNOME 48, neither", {Desktop::gnome, false, 48, false}, Road::x11Grab},
        {"GNOME, no shell version", {Desktop::gnome, true, std::nullopt, true}, Road::portal},
        {"GNOME, no shell version, no portal", {Desktop::gnome, false, std::nullopt, true}, Road::gnomeCustomShortcut},
        {"Plasma", {Desktop::kde, true, std::nullopt, false}, Road::portal},
        {"Plasma without the portal", {Desktop::kde, false, std::nullopt, false}, Road::x11Grab},
        {"weston", {Desktop::other, false, std::nullopt, false}, Road::x11Grab},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyRoad::choose(c.session), c.road) << c.name;
}

constexpr HotKeyIdentifier panelKey{0x5a554d56, 1};

// The hot key of a run that started before the desktop's services, on a bus of the test's own: the
// road the session gave at the start, followed as the services come and go, each road's service a
// fake that says which road it is (the X11 grab holds keys over X11 windows only).
class FollowedRoad {
public:
    FollowedRoad(Desktop desktop, FakePortalPeer& peer)
        : bus(peer.connection()),
          follower(bus, HotKeyRoad::namesAsked(desktop),
                   [desktop, bus = bus] { return HotKeyRoad::ask(desktop, bus, bus); }),
          keys(first(desktop, bus, this)) {
        QObject::connect(&follower, &HotKeyRoad::Follower::roadChanged, &keys,
                         [this](Road road, const HotKeyRoad::Session&) { keys.replace(serviceOn(road)); });
    }

    std::unique_ptr<FakeGlobalHotKeyService> serviceOn(Road road) {
        auto service = std::make_unique<FakeGlobalHotKeyService>();
        service->limitedToX11Windows = road == Road::x11Grab;
        service->decidedByDesktop = road == Road::portal;
        roads.append(road);
        services.append(service.get());
        return service;
    }
    static DeferredHotKeyService::Choice first(Desktop desktop, QDBusConnection bus, FollowedRoad* self) {
        const Road road = HotKeyRoad::choose(co_await HotKeyRoad::ask(desktop, bus, bus));
        self->follower.follow(road);
        co_return self->serviceOn(road);
    }
    // The road now followed and the service on it holds the panel's key alone.
    bool holdsKeyOn(Road road) const {
        if (roads.isEmpty() || roads.last() != road || follower.road() != road)
            return false;
        for (qsizetype i = 0; i + 1 < services.size(); ++i) {
            if (services[i])
                return false;  // a service left behind still holds its key
        }
        return services.last() &&
               services.last()->registrations == QList<FakeGlobalHotKeyService::Registration>{{panelKey, 6, 0x1100}} &&
               services.last()->listening;
    }

    QDBusConnection bus;
    HotKeyRoad::Follower follower;
    QList<Road> roads;
    QList<QPointer<FakeGlobalHotKeyService>> services;
    DeferredHotKeyService keys;
};

// The desktop's services come up after the application started, or go: GNOME's settings daemon, the
// desktop portal with GlobalShortcuts. The road follows them: the key leaves the service of the road
// before and is made once on the new one, and what the card shows (the key over X11 windows only,
// or decided by the desktop) follows too.
TEST(HotKeyRoadTest, TheRoadFollowsTheDesktopsServicesAsTheyComeAndGo) {
    if (!GnomeCustomShortcutHotKeyService::isOffered())
        GTEST_SKIP() << "GNOME's custom shortcut schemas are not installed";
    {
        SCOPED_TRACE("GNOME 43's settings daemon comes after the application, and goes");
        FakePortalPeer peer(QStringLiteral("shortcuts"), nullptr);
        ASSERT_TRUE(peer.isReady());
        FollowedRoad followed(Desktop::gnome, peer);
        QSignalSpy told(&followed.keys, &GlobalHotKeyService::desktopBindingChanged);
        ASSERT_TRUE(followed.keys.startListening());
        ASSERT_TRUE(followed.keys.registerHotKey(panelKey, 6, 0x1100));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return followed.holdsKeyOn(Road::x11Grab); }, 10000));
        EXPECT_TRUE(followed.keys.isLimitedToX11Windows());
        const int toldBefore = told.count();

        const QString mediaKeys = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
        QDBusConnection daemon = QDBusConnection::connectToBus(peer.address(), QStringLiteral("media-keys"));
        ASSERT_TRUE(daemon.registerService(mediaKeys));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return followed.holdsKeyOn(Road::gnomeCustomShortcut); }, 10000))
            << "the road stayed the X11 grab";
        EXPECT_FALSE(followed.keys.isLimitedToX11Windows());
        ASSERT_GT(told.count(), toldBefore) << "the card was not told";
        EXPECT_FALSE(told.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());

        daemon.unregisterService(mediaKeys);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return followed.holdsKeyOn(Road::x11Grab); }, 10000))
            << "the road stayed GNOME's custom shortcut after its daemon left";
        EXPECT_TRUE(followed.keys.isLimitedToX11Windows());
        EXPECT_EQ(followed.roads, (QList<Road>{Road::x11Grab, Road::gnomeCustomShortcut, Road::x11Grab}));
        QDBusConnection::disconnectFromBus(daemon.name());
    }
    {
        SCOPED_TRACE("Plasma's portal comes after the application");
        FakePortalPeer peer(QStringLiteral("shortcuts"), nullptr);
        ASSERT_TRUE(peer.isReady());
        FollowedRoad followed(Desktop::kde, peer);
        ASSERT_TRUE(followed.keys.startListening());
        ASSERT_TRUE(followed.keys.registerHotKey(panelKey, 6, 0x1100));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return followed.holdsKeyOn(Road::x11Grab); }, 20000));
        ASSERT_TRUE(peer.restart("bind"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return followed.holdsKeyOn(Road::portal); }, 10000))
            << "the road stayed the X11 grab";
        EXPECT_TRUE(followed.keys.isKeyDecidedByDesktop());
        EXPECT_EQ(followed.roads, (QList<Road>{Road::x11Grab, Road::portal}));
    }
}

}  // namespace

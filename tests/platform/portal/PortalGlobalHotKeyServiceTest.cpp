#include "FakePortalPeer.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "config/HotKeySetting.h"
#include "platform/desktops/DesktopHeldKeyGuard.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"
#include "platform/portal/DesktopPortal.h"
#include "platform/portal/PortalColorSchemeSource.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr HotKeyIdentifier panelKey{0x5a554d56, 1};
constexpr quint32 spaceKey = 49;
constexpr quint32 option = 0x800;
constexpr quint32 zKey = 6;
constexpr quint32 controlSuper = 0x1100;

// A desktop portal of the given kind on a bus of the test's own, and the service over it with a
// fake grab as its fallback.
class PortalDesktop : public FakePortalPeer {
public:
    explicit PortalDesktop(const char* desktop, bool activatable = false)
        : FakePortalPeer(QStringLiteral("shortcuts"), desktop, activatable) {
        auto fallback = std::make_unique<FakeGlobalHotKeyService>();
        grab = fallback.get();
        service = std::make_unique<PortalGlobalHotKeyService>(connection(), std::move(fallback),
                                                              QStringLiteral("Show or hide the panel"),
                                                              DesktopKeyBindings::kdeUnboundPortalShortcut);
        service->setBusAddress(address());
    }
    // The service registers the panel's key and the desktop answers.
    bool registerAndWait() {
        QSignalSpy answered(service.get(), &GlobalHotKeyService::desktopBindingChanged);
        return service->startListening() && service->registerHotKey(panelKey, spaceKey, option) &&
               (answered.count() > 0 || answered.wait(10000));
    }

    FakeGlobalHotKeyService* grab = nullptr;
    std::unique_ptr<PortalGlobalHotKeyService> service;
};

// GNOME's accelerators as its key settings write them, against the setting's keys.
TEST(DesktopKeyBindingsTest, GnomeAcceleratorsNameTheKeysTheyHold) {
    const HotKeySetting altSpace{49, 0x800};
    const HotKeySetting ctrlSuperZ{6, 0x1100};
    struct Case {
        const char* accelerator;
        HotKeySetting key;
        bool matches;
    };
    for (const Case& c : {Case{"<Alt>space", altSpace, true}, Case{"<Mod1>Space", altSpace, true},
                          Case{"<Super>space", altSpace, false}, Case{"<Alt><Shift>space", altSpace, false},
                          Case{"<Primary><Super>z", ctrlSuperZ, true}, Case{"<Control><Super>Z", ctrlSuperZ, true},
                          Case{"<Ctrl><Mod4>z", ctrlSuperZ, true}, Case{"<Super>z", ctrlSuperZ, false},
                          Case{"<Hyper><Control>z", ctrlSuperZ, false}, Case{"", ctrlSuperZ, false},
                          Case{"disabled", altSpace, false}}) {
        EXPECT_EQ(DesktopKeyBindings::gnomeAcceleratorMatches(QString::fromLatin1(c.accelerator), c.key.keyCode,
                                                              c.key.modifiersRawValue),
                  c.matches)
            << c.accelerator;
    }
    // The accelerator the application writes for its own shortcut names its key.
    EXPECT_EQ(DesktopKeyBindings::gnomeAccelerator(6, 0x1100), QStringLiteral("<Control><Super>z"));
    EXPECT_EQ(DesktopKeyBindings::gnomeAccelerator(49, 0xa00), QStringLiteral("<Shift><Alt>space"));
    EXPECT_TRUE(
        DesktopKeyBindings::gnomeAcceleratorMatches(DesktopKeyBindings::gnomeAccelerator(49, 0xa00), 49, 0xa00));
    // kglobalaccel's numbering: Qt's key and modifier bits.
    EXPECT_EQ(DesktopKeyBindings::kdeKey(49, 0x800), 0x08000000 | 0x20);
    EXPECT_EQ(DesktopKeyBindings::kdeKey(6, 0x1100), 0x10000000 | 0x04000000 | 0x5a);
    EXPECT_EQ(DesktopKeyBindings::desktopOf(QStringLiteral("ubuntu:GNOME")), DesktopKeyBindings::Desktop::gnome);
    EXPECT_EQ(DesktopKeyBindings::desktopOf(QStringLiteral("KDE")), DesktopKeyBindings::Desktop::kde);
    EXPECT_EQ(DesktopKeyBindings::desktopOf(QStringLiteral("XFCE")), DesktopKeyBindings::Desktop::other);
}

TEST(PortalGlobalHotKeyServiceTest, TriggersAreWrittenInThePortalsSyntax) {
    EXPECT_EQ(PortalGlobalHotKeyService::portalTrigger(spaceKey, option), QStringLiteral("ALT+space"));
    EXPECT_EQ(PortalGlobalHotKeyService::portalTrigger(6, 0x1000 | 0x100), QStringLiteral("CTRL+LOGO+z"));
    EXPECT_EQ(PortalGlobalHotKeyService::portalTrigger(0x7a, 0x200), QStringLiteral("SHIFT+F1"));
    EXPECT_EQ(PortalGlobalHotKeyService::portalTrigger(0xfff, option), QString());
}

// Plasma 5.27 binds what CreateSession names and opens its settings on BindShortcuts; newer
// desktops bind in BindShortcuts. Either way the desktop holds the key, names its trigger, and
// each press of it comes once, and so does its release, while the grab is never asked.
TEST(PortalGlobalHotKeyServiceTest, TheDesktopBindsTheKeyAndEachPressComesOnce) {
    for (const char* desktop : {"plasma", "bind"}) {
        SCOPED_TRACE(desktop);
        PortalDesktop portal(desktop);
        ASSERT_TRUE(portal.isReady());
        EXPECT_TRUE(await(PortalGlobalHotKeyService::isOffered(portal.connection())));
        ASSERT_TRUE(portal.registerAndWait());
        EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
        EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
        const bool bindsInBind = QByteArray(desktop) == "bind";
        EXPECT_EQ(portal.said().contains("called BindShortcuts"), bindsInBind) << portal.said().toStdString();
        EXPECT_TRUE(portal.grab->registrations.isEmpty());
        portal.grab->limitedToX11Windows = true;
        EXPECT_FALSE(portal.service->isLimitedToX11Windows()) << "the desktop holds the key over every window";

        QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
        portal.tell("press");
        ASSERT_TRUE(presses.count() == 1 || presses.wait(5000));
        EXPECT_EQ(presses.takeFirst().at(0).value<HotKeyIdentifier>(), panelKey);
        EXPECT_TRUE(portal.service->tellsReleases());
        QSignalSpy releases(portal.service.get(), &GlobalHotKeyService::hotKeyReleased);
        portal.tell("release");
        ASSERT_TRUE(releases.count() == 1 || releases.wait(5000)) << "the desktop's release was not told";
        EXPECT_EQ(releases.takeFirst().at(0).value<HotKeyIdentifier>(), panelKey);
        portal.grab->listening = true;
        portal.grab->press(panelKey);
        portal.grab->release(panelKey);
        EXPECT_EQ(presses.count(), 0) << "the grab's presses are not the desktop's";
        EXPECT_EQ(releases.count(), 0) << "the grab's releases are not the desktop's";

        QSignalSpy changed(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
        portal.tell("change Meta+Q");
        ASSERT_TRUE(changed.count() > 0 || changed.wait(5000));
        EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Meta+Q"));
    }
}

// kglobalaccel on the test's bus, served by a connection of its own: it takes every call and
// never answers, or answers "action" with the shortcut that holds the key and "allMainComponents"
// with the components given.
class KGlobalAccelPeer : public QDBusVirtualObject {
public:
    KGlobalAccelPeer(const QString& address, QStringList action = {}, std::optional<QList<QStringList>> components = {})
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("kglobalaccel-peer"))),
          m_action(std::move(action)),
          m_components(std::move(components)) {
        qDBusRegisterMetaType<QList<QStringList>>();
    }
    ~KGlobalAccelPeer() override {
        m_connection.unregisterObject(path);
        QDBusConnection::disconnectFromBus(m_connection.name());
    }
    bool serve() { return m_connection.registerVirtualObject(path, this) && m_connection.registerService(service); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++calls;
        if (!m_action.isEmpty() && message.member() == u"action")
            connection.send(message.createReply(QVariant(m_action)));
        if (m_components && message.member() == u"allMainComponents")
            connection.send(message.createReply(QVariant::fromValue(*m_components)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    static inline const QString path = QStringLiteral("/kglobalaccel");
    static inline const QString service = QStringLiteral("org.kde.kglobalaccel");
    std::atomic<int> calls = 0;

private:
    QDBusConnection m_connection;
    QStringList m_action;
    std::optional<QList<QStringList>> m_components;
};

// Plasma's portal binds the key, and kglobalaccel, asked whether it really holds it, never
// answers: the GUI thread keeps turning meanwhile, and the portal's binding stands once the
// deadline has passed.
TEST(PortalGlobalHotKeyServiceTest, AKGlobalAccelThatNeverAnswersHoldsNeitherTheLoopNorTheBinding) {
    PortalDesktop portal("plasma");
    ASSERT_TRUE(portal.isReady());
    KGlobalAccelPeer kglobalaccel(portal.address());
    ASSERT_TRUE(kglobalaccel.serve());

    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    TestSupport::EventLoopTurns loop;
    ASSERT_TRUE(portal.registerAndWait());
    loop.stop();
    EXPECT_GE(kglobalaccel.calls, 1) << "kglobalaccel was not asked";
    EXPECT_LT(loop.longestWait(), TestSupport::heldLoopMs);
    ASSERT_EQ(answered.count(), 1);
    EXPECT_FALSE(answered.first().at(1).value<std::optional<GlobalHotKeyService::Error>>());
    EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
    EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
}

// Plasma 6's portal names the trigger it was asked for while kglobalaccel never made a component for
// the application's shortcut (it took the application's id, which ends in ".desktop", for a desktop
// file's): kglobalaccel lists the desktop's own components only, and the key is dead. The service
// says the desktop bound no key, and which of its shortcuts holds the key, not that it holds it.
TEST(PortalGlobalHotKeyServiceTest, AKGlobalAccelWithoutTheApplicationsShortcutHoldsNoKeyForIt) {
    PortalDesktop portal("bind");
    ASSERT_TRUE(portal.isReady());
    KGlobalAccelPeer kglobalaccel(
        portal.address(),
        {QStringLiteral("org.kde.krunner.desktop"), QStringLiteral("_launch"), QStringLiteral("KRunner"),
         QStringLiteral("KRunner")},
        QList<QStringList>{{QStringLiteral("org.kde.krunner.desktop"), QStringLiteral("KRunner"), QString(), QString()},
                           {QStringLiteral("kwin"), QStringLiteral("KWin"), QString(), QString()}});
    ASSERT_TRUE(kglobalaccel.serve());
    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    ASSERT_TRUE(portal.registerAndWait());
    const auto error = answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>();
    ASSERT_TRUE(error) << "a key kglobalaccel holds for no shortcut of the application was told as held";
    EXPECT_EQ(error->status, GlobalHotKeyService::Error::takenStatus);
    EXPECT_EQ(error->holder, QStringLiteral("KRunner"));
    EXPECT_TRUE(portal.service->desktopTrigger().isEmpty());
}

// Plasma 6's portal, once it knows the application's id (an installed copy), names the shortcut's
// component after the id, which kglobalaccel refuses (it ends in ".desktop"): the portal names the
// trigger, and the presses never come. Where kglobalaccel has no component the portal made for the
// application, the key goes to the shortcut store (kglobalaccel's own shortcut of the application's
// on Plasma), whose presses count from then on, and so does a key picked later; a component named
// after the session's token is one an earlier run left when the portal knows the id. Where
// kglobalaccel has the portal's component, or does not answer, the portal keeps the key.
TEST(PortalGlobalHotKeyServiceTest, AShortcutKGlobalAccelNeverMadeIsHeldByTheShortcutStore) {
    const QStringList krunner{QStringLiteral("org.kde.krunner.desktop"), QStringLiteral("KRunner"), QString(),
                              QString()};
    const QStringList leftByAnEarlierRun{QStringLiteral("token_zumvel_panel"), QStringLiteral("token_zumvel_panel"),
                                         QString(), QString()};
    const struct {
        const char* what;
        const char* desktop;
        std::optional<QList<QStringList>> components;
        bool stored;
    } cases[] = {
        {"the id known, no component of the application's", "plasma6", QList<QStringList>{krunner, leftByAnEarlierRun},
         true},
        {"the id known, its component made", "plasma6",
         QList<QStringList>{krunner, {QStringLiteral("com.zumvel.desktop"), QString(), QString(), QString()}}, false},
        {"no id, the token's component made", "bind", QList<QStringList>{krunner, leftByAnEarlierRun}, false},
        {"kglobalaccel never answers", "plasma6", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortalDesktop portal(c.desktop);
        ASSERT_TRUE(portal.isReady());
        KGlobalAccelPeer kglobalaccel(portal.address(), {}, c.components);
        ASSERT_TRUE(kglobalaccel.serve());
        auto store = std::make_unique<FakeGlobalHotKeyService>();
        FakeGlobalHotKeyService* stored = store.get();
        portal.service->setShortcutStore(DesktopKeyBindings::kdeHasPortalComponent, std::move(store));
        QSignalSpy pressed(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
        ASSERT_TRUE(portal.service->startListening());
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, spaceKey, option));
        if (c.stored) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !stored->registrations.isEmpty(); }, 10000))
                << "the store was not given the key: " << portal.said().toStdString();
            EXPECT_EQ(stored->registrations.last(),
                      (FakeGlobalHotKeyService::Registration{panelKey, spaceKey, option}));
            EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
            stored->press(panelKey);
            EXPECT_EQ(pressed.count(), 1);
            portal.tell("press");
            EXPECT_EQ(pressed.count(), 1) << "a press of the portal's shortcut counted too";
            ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
            EXPECT_EQ(stored->registrations.last(),
                      (FakeGlobalHotKeyService::Registration{panelKey, zKey, controlSuper}));
            EXPECT_FALSE(portal.said().contains("called BindShortcuts CTRL+LOGO+z")) << portal.said().toStdString();
        } else {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !portal.service->desktopTrigger().isEmpty(); }, 10000))
                << "the portal's key was not held: " << portal.said().toStdString();
            EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
            EXPECT_TRUE(stored->registrations.isEmpty());
            stored->press(panelKey);
            EXPECT_EQ(pressed.count(), 0) << "a press of the unused store counted";
        }
        EXPECT_TRUE(portal.grab->registrations.isEmpty());
    }
}

// A desktop portal that takes every call and answers none (a hung desktop), on the test's bus.
class MutePortal : public QDBusVirtualObject {
public:
    explicit MutePortal(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("mute-portal"))) {}
    ~MutePortal() override {
        m_connection.unregisterObject(DesktopPortal::path);
        QDBusConnection::disconnectFromBus(m_connection.name());
    }
    bool serve() {
        return m_connection.registerVirtualObject(DesktopPortal::path, this) &&
               m_connection.registerService(DesktopPortal::service);
    }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    int calls = 0;

private:
    QDBusConnection m_connection;
};

// At the start the application asks the desktop portal whether it binds global shortcuts (its app
// id registered first) and for the desktop's colour scheme, and Plasma's kglobalaccel whether it
// keeps the first key: a portal and a kglobalaccel that never answer hold neither the start nor the
// event loop, and each answer is "no" once its deadline has passed.
TEST(PortalGlobalHotKeyServiceTest, AHungPortalOrKGlobalAccelHoldsNeitherTheStartNorTheLoop) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    MutePortal portal(bus.address());
    ASSERT_TRUE(portal.serve());
    KGlobalAccelPeer kglobalaccel(bus.address());
    ASSERT_TRUE(kglobalaccel.serve());
    const QString clientName = QStringLiteral("start-client");
    {
        const QDBusConnection client = QDBusConnection::connectToBus(bus.address(), clientName);
        TestSupport::EventLoopTurns loop;
        QElapsedTimer started;
        started.start();
        QCoro::Task<bool> offered = PortalGlobalHotKeyService::isOffered(client);
        QCoro::Task<std::optional<QString>> holder =
            DesktopKeyBindings::holderOf(DesktopKeyBindings::Desktop::kde, client, spaceKey, option);
        PortalColorSchemeSource scheme(client);
        EXPECT_LT(started.elapsed(), TestSupport::heldLoopMs) << "the questions were waited for";
        EXPECT_FALSE(await(std::move(holder)));
        EXPECT_FALSE(await(std::move(offered)));
        loop.stop();
        EXPECT_LT(loop.longestWait(), TestSupport::heldLoopMs);
        EXPECT_EQ(scheme.preference(), ColorSchemeSource::Preference::noPreference);
        EXPECT_GE(portal.calls, 2) << "the portal was not asked";
        EXPECT_GE(kglobalaccel.calls, 1) << "kglobalaccel was not asked";
    }
    QDBusConnection::disconnectFromBus(clientName);
}

// On Plasma the guard asks kglobalaccel whether one of the desktop's shortcuts holds the key, and
// the GUI thread never waits for the answer: registering returns at once, and the key is grabbed
// once kglobalaccel has let its deadline pass, or refused when it names the shortcut holding it.
TEST(DesktopHeldKeyGuardTest, PlasmasAnswerIsAwaitedWithoutHoldingTheLoop) {
    using Registration = FakeGlobalHotKeyService::Registration;
    const struct {
        const char* name;
        QStringList action;
        bool grabbed;
    } cases[] = {
        {"kglobalaccel never answers", {}, true},
        {"KRunner holds the key",
         {QStringLiteral("krunner.desktop"), QStringLiteral("_launch"), QStringLiteral("KRunner"),
          QStringLiteral("KRunner")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus bus;
        ASSERT_TRUE(bus.isRunning());
        KGlobalAccelPeer kglobalaccel(bus.address(), c.action);
        ASSERT_TRUE(kglobalaccel.serve());
        const QString clientName = QStringLiteral("guard-client");
        auto inner = std::make_unique<FakeGlobalHotKeyService>();
        FakeGlobalHotKeyService* grab = inner.get();
        {
            DesktopHeldKeyGuard guard(std::move(inner), DesktopHeldKeyGuard::desktopLookup(
                                                            DesktopKeyBindings::Desktop::kde,
                                                            QDBusConnection::connectToBus(bus.address(), clientName)));
            QSignalSpy answered(&guard, &GlobalHotKeyService::desktopBindingChanged);
            TestSupport::EventLoopTurns loop;
            EXPECT_TRUE(guard.registerHotKey(panelKey, spaceKey, option));
            EXPECT_TRUE(grab->registrations.isEmpty()) << "grabbed before kglobalaccel answered";
            ASSERT_TRUE(answered.count() > 0 || answered.wait(10000));
            loop.stop();
            EXPECT_LT(loop.longestWait(), TestSupport::heldLoopMs);
            EXPECT_GE(kglobalaccel.calls, 1) << "kglobalaccel was not asked";
            const auto error = answered.first().at(1).value<std::optional<GlobalHotKeyService::Error>>();
            if (c.grabbed) {
                EXPECT_FALSE(error);
                EXPECT_EQ(grab->registrations, (QList<Registration>{{panelKey, spaceKey, option}}));
            } else {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->status, 10);
                EXPECT_EQ(error->holder, QStringLiteral("KRunner"));
                EXPECT_TRUE(grab->registrations.isEmpty());
            }
        }
        QDBusConnection::disconnectFromBus(clientName);
    }
}

using Consent = GlobalHotKeyService::DesktopConsent;

// GNOME 48 binds only for a caller that registered its app id before any other call to the portal
// (a copy started from a terminal or an autostart has none), and asks the user first: the service
// says the desktop is asking until the user answers. Granted, the desktop holds the key; declined,
// the grab holds it, and another key chosen asks again. GNOME 48.0's portal answers both with a
// failure, after announcing the keys it grabbed when granted, and refuses a second bind in a session.
TEST(PortalGlobalHotKeyServiceTest, TheAppIdIsRegisteredFirstAndTheDesktopAsksTheUser) {
    const struct {
        const char* desktop;
        bool granted;
    } cases[] = {{"gnome", true}, {"gnome", false}, {"gnome48", true}, {"gnome48", false}};
    for (const auto& [desktop, granted] : cases) {
        SCOPED_TRACE(std::string(desktop) + (granted ? " granted" : " declined"));
        PortalDesktop portal(desktop);
        ASSERT_TRUE(portal.isReady());
        QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
        ASSERT_TRUE(portal.service->startListening());
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, spaceKey, option));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.said().contains("asking"); }, 10000))
            << portal.said().toStdString();
        EXPECT_TRUE(portal.said().startsWith("called Register com.zumvel.desktop\ncalled CreateSession\n"))
            << portal.said().toStdString();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }, 10000));
        ASSERT_GE(answered.count(), 1);
        EXPECT_TRUE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>())
            << "the key is not held while the desktop asks";
        EXPECT_TRUE(portal.grab->registrations.isEmpty());

        answered.clear();
        portal.tell(granted ? "grant" : "decline");
        ASSERT_TRUE(answered.count() > 0 || answered.wait(10000));
        EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
        if (granted) {
            EXPECT_EQ(portal.service->desktopConsent(), Consent::notAsked);
            EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
            EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
            EXPECT_TRUE(portal.grab->registrations.isEmpty());
            continue;
        }
        EXPECT_EQ(portal.service->desktopConsent(), Consent::declined);
        EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
        EXPECT_EQ(portal.grab->registrations,
                  (QList<FakeGlobalHotKeyService::Registration>{{panelKey, spaceKey, option}}));
        // Another key: the desktop is asked again, for that key.
        portal.service->unregisterHotKey(panelKey);
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }, 10000))
            << portal.said().toStdString();
        EXPECT_TRUE(portal.said().contains("called BindShortcuts CTRL+LOGO+z\n")) << portal.said().toStdString();
        EXPECT_TRUE(portal.grab->registrations.isEmpty()) << "the grab still holds the declined key";
    }
}

// A portal that ends while its dialog asks the user takes the dialog with it: the desktop asks no
// more, and the grab holds the key.
TEST(PortalGlobalHotKeyServiceTest, APortalThatEndsWhileItsDialogAsksAsksNoMore) {
    PortalDesktop portal("gnome");
    ASSERT_TRUE(portal.isReady());
    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    ASSERT_TRUE(portal.service->startListening());
    ASSERT_TRUE(portal.service->registerHotKey(panelKey, spaceKey, option));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }, 10000))
        << portal.said().toStdString();
    answered.clear();
    portal.end();
    ASSERT_TRUE(answered.count() > 0 || answered.wait(10000));
    EXPECT_EQ(portal.service->desktopConsent(), Consent::notAsked);
    EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
    EXPECT_EQ(portal.grab->registrations, (QList<FakeGlobalHotKeyService::Registration>{{panelKey, spaceKey, option}}));
}

// The application's id is told on every connection the service makes, however many services came
// before: a new connection that took the name of a closed one was taken for it, told nothing, and
// GNOME discarded its bind request (the desktop asked nothing for the second key chosen).
TEST(PortalGlobalHotKeyServiceTest, EachConnectionOfAServiceMadeAgainIsToldTheAppId) {
    PortalDesktop portal("gnome");
    ASSERT_TRUE(portal.isReady());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("service " + std::to_string(round));
        if (round > 1) {
            auto fallback = std::make_unique<FakeGlobalHotKeyService>();
            portal.grab = fallback.get();
            portal.service = std::make_unique<PortalGlobalHotKeyService>(portal.connection(), std::move(fallback),
                                                                         QStringLiteral("Show or hide the panel"),
                                                                         DesktopKeyBindings::kdeUnboundPortalShortcut);
            portal.service->setBusAddress(portal.address());
        }
        ASSERT_TRUE(portal.service->startListening());
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, spaceKey, option));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }, 10000))
            << portal.said().toStdString();
        portal.tell("decline");
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::declined; }, 10000));
        // Another key: asked on a new connection of the service's own.
        portal.service->unregisterHotKey(panelKey);
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }, 10000))
            << portal.said().toStdString();
        portal.tell("decline");
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::declined; }, 10000));
    }
    // The connection the services share once, and each service's own.
    EXPECT_EQ(portal.said().count("called Register com.zumvel.desktop\n"), 3) << portal.said().toStdString();
}

// A key chosen in the application after the desktop bound the first one is proposed to the desktop
// (a desktop that takes the proposal then holds the new key), never kept to the application alone.
// GNOME 48 refuses a second bind in a session, and binds the key its user added in a new one.
TEST(PortalGlobalHotKeyServiceTest, AKeyChosenWhileTheSessionExistsIsProposedToTheDesktop) {
    const struct {
        const char* desktop;
        const char* held;
    } cases[] = {{"bind", "Desktop:CTRL+LOGO+z"}, {"gnome48", "Desktop:ALT+space"}};
    for (const auto& [desktop, held] : cases) {
        SCOPED_TRACE(desktop);
        PortalDesktop portal(desktop);
        ASSERT_TRUE(portal.isReady());
        ASSERT_TRUE(portal.registerAndWait());
        if (portal.service->desktopConsent() == Consent::asking)
            portal.tell("grant");
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return portal.service->desktopTrigger() == QStringLiteral("Desktop:ALT+space"); }, 10000));
        QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
        portal.service->unregisterHotKey(panelKey);
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
        ASSERT_TRUE(answered.count() > 0 || answered.wait(10000)) << portal.said().toStdString();
        EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
        EXPECT_TRUE(portal.said().contains("called BindShortcuts CTRL+LOGO+z\n")) << portal.said().toStdString();
        EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
        EXPECT_EQ(portal.service->desktopTrigger(), QString::fromLatin1(held));
        EXPECT_TRUE(portal.grab->registrations.isEmpty());
        // The same key again is nothing new to propose.
        answered.clear();
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
        answered.wait(300);
        EXPECT_EQ(portal.said().count("called BindShortcuts CTRL+LOGO+z"),
                  QString::fromLatin1(desktop) == u"gnome48" ? 2 : 1);
    }
}

// Plasma 6 keeps a shortcut it once knew, without a key, for good: the portal lists it with no
// trigger, and binding it again gives none. The key is not held, and the service says the desktop
// holds no key, not that the desktop holds it.
TEST(PortalGlobalHotKeyServiceTest, AShortcutTheDesktopKeepsWithoutAKeyIsToldAsNoKey) {
    PortalDesktop portal("keyless");
    ASSERT_TRUE(portal.isReady());
    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    ASSERT_TRUE(portal.registerAndWait());
    const auto error = answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>();
    ASSERT_TRUE(error) << "a shortcut without a key was told as held";
    EXPECT_EQ(error->status, GlobalHotKeyService::Error::noKeyStatus);
    EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
    EXPECT_TRUE(portal.service->desktopTrigger().isEmpty());
    EXPECT_TRUE(portal.said().contains("called BindShortcuts")) << portal.said().toStdString();
}

QCoro::Task<bool> answeredAtOnce(bool held) {
    co_return held;
}

// Plasma's portal keeps the key it stored for a shortcut it knows, none for good when its first key
// was taken, whatever trigger BindShortcuts prefers. At the start the service says so and gives the
// desktop no key of its own; a key the user then picks is proposed, and given where the desktop
// keeps its shortcuts (kglobalaccel, which tells the portal): the desktop then holds that key.
TEST(PortalGlobalHotKeyServiceTest, AKeyPickedWhereTheDesktopKeptNoneIsGivenWhereItKeepsItsShortcuts) {
    PortalDesktop portal("keyless");
    ASSERT_TRUE(portal.isReady());
    QList<std::pair<quint32, quint32>> given;
    portal.service->setKeyAssignment([&](QDBusConnection, quint32 keyCode, quint32 modifiers) {
        given.append({keyCode, modifiers});
        portal.tell("change Desktop:CTRL+LOGO+z");
        return answeredAtOnce(true);
    });
    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    ASSERT_TRUE(portal.registerAndWait());
    const auto atStart = answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>();
    ASSERT_TRUE(atStart) << "a shortcut kept without a key was told as held";
    EXPECT_EQ(atStart->status, GlobalHotKeyService::Error::noKeyStatus);
    EXPECT_TRUE(given.isEmpty()) << "the desktop's keyless shortcut was given a key nobody picked";

    portal.service->unregisterHotKey(panelKey);
    ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return portal.service->desktopTrigger() == QStringLiteral("Desktop:CTRL+LOGO+z"); }, 10000))
        << "the picked key never held: " << portal.said().toStdString();
    EXPECT_TRUE(portal.said().contains("called BindShortcuts CTRL+LOGO+z\n")) << portal.said().toStdString();
    EXPECT_EQ(given, (QList<std::pair<quint32, quint32>>{{zKey, controlSuper}}));
    EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
    EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
}

// The portal's process ends (a crash, an upgrade) and nothing starts it again until a program calls
// it: the service's own call starts it within 2 s, and the desktop binds the key again.
TEST(PortalGlobalHotKeyServiceTest, APortalThatEndedIsStartedAgainByTheServicesCall) {
    PortalDesktop portal("bind", true);
    ASSERT_TRUE(portal.isReady());
    ASSERT_TRUE(portal.registerAndWait());
    QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    portal.end();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.activatedSaid().contains("called BindShortcuts"); }, 15000))
        << "the portal was not started again: " << portal.activatedSaid().toStdString();
    const QByteArray ready = portal.activatedSaid().split('\n').first();
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString();
    EXPECT_LT(ready.mid(6).toLongLong() - ended, 2000) << "started again only after so long";
    ASSERT_TRUE(answered.count() > 0 || answered.wait(10000));
    EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
    EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
    EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
}

// The desktop's backend behind the portal ends (xdg-desktop-portal-kde crashed, or was upgraded)
// while the portal runs on: the portal keeps the session and says nothing, and no press comes through
// it again. The bus starts another backend at once, or only for the next call to the portal; either
// way the session is made again within 2 s and the desktop's presses come again.
TEST(PortalGlobalHotKeyServiceTest, TheKeyComesBackWhenTheDesktopsPortalBackendIsRestarted) {
    for (const char* ending : {"backend-restart", "backend-end"}) {
        SCOPED_TRACE(ending);
        PortalDesktop portal("bind");
        ASSERT_TRUE(portal.isReady());
        ASSERT_TRUE(portal.registerAndWait());
        QSignalSpy answered(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        portal.tell(ending);
        ASSERT_TRUE(answered.wait(10000))
            << "the hot key's session was not made again: " << portal.said().toStdString();
        EXPECT_LT(sinceEnd.elapsed(), 2000) << "the key came back only after so long";
        EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>());
        EXPECT_EQ(portal.said().count("called CreateSession"), 2) << portal.said().toStdString();
        EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
        EXPECT_TRUE(portal.grab->registrations.isEmpty()) << "the grab took the key the desktop holds";
        QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
        portal.tell("press");
        ASSERT_TRUE(presses.count() == 1 || presses.wait(5000)) << "the desktop's press did not come";
        EXPECT_EQ(presses.takeFirst().at(0).value<HotKeyIdentifier>(), panelKey);
    }
}

// The application's log lines ("[tag] text") written while this lives; each is passed on as well.
class AppLogLines {
public:
    AppLogLines() {
        const QMutexLocker lock(&s_mutex);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&keep);
    }
    ~AppLogLines() { qInstallMessageHandler(s_previous); }
    AppLogLines(const AppLogLines&) = delete;
    AppLogLines& operator=(const AppLogLines&) = delete;

    qsizetype count(const QString& part) const {
        const QStringList kept = lines();
        return std::count_if(kept.cbegin(), kept.cend(), [&](const QString& line) { return line.contains(part); });
    }
    std::string all() const { return lines().join(u'\n').toStdString(); }

private:
    // Any thread may log.
    static QStringList lines() {
        const QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (qstrcmp(context.category, "App") == 0) {
            const QMutexLocker lock(&s_mutex);
            s_lines.append(message);
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// The desktop names the key it holds, and the grab has let it go.
bool theDesktopHoldsTheKey(PortalDesktop& portal) {
    return portal.service->desktopTrigger() == QStringLiteral("Desktop:ALT+space") &&
           portal.grab->registrations.isEmpty();
}

// The desktop holds the key again, and a press of the desktop's reaches the application once.
void expectTheDesktopsKeyAgain(PortalDesktop& portal) {
    EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
    EXPECT_FALSE(portal.service->isLimitedToX11Windows());
    QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
    portal.tell("press");
    ASSERT_TRUE(presses.count() > 0 || presses.wait(5000)) << "the desktop's press did not come";
    EXPECT_EQ(presses.count(), 1);
    EXPECT_EQ(presses.takeFirst().at(0).value<HotKeyIdentifier>(), panelKey);
}

const QString triedAgain = QStringLiteral("tried again in");

// The desktop's backend restarted (or the portal's at a login), and it refuses the hot key's
// session or leaves it unanswered while it comes up. The grab holds the key meanwhile (over X11
// windows only), the session is made again, later and later, each try logged once, and the desktop
// holds the key again once it answers, in one session. The user's no is final; a backend that
// refuses every try is waited for, told once, the grab holding the key and the service saying so.
TEST(PortalGlobalHotKeyServiceTest, ASessionTheRestartedBackendRefusesIsTriedAgainUntilItAnswers) {
    const struct {
        const char* name;
        const char* sessions;  // how the restarted backend answers its first CreateSession calls
        qsizetype tries;
        bool back;             // the desktop holds the key in the end
        bool atStart = false;  // refused from the first session on, not after a restart
    } cases[] = {
        {"refused once", "sessions refuse 1", 1, true},
        {"refused 3 times", "sessions refuse 3", 3, true},
        {"an error reply", "sessions error 1", 1, true},
        {"no answer within the deadline", "sessions mute 1", 1, true},
        {"declined by the user", "sessions decline 1", 0, false},
        {"refused every time", "sessions refuse 6", 5, false},
        {"refused twice at the start", "sessions refuse 2", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppLogLines log;
        PortalDesktop portal("bind");
        ASSERT_TRUE(portal.isReady());
        portal.grab->limitedToX11Windows = true;
        if (c.atStart)
            portal.tell(c.sessions);
        ASSERT_TRUE(portal.registerAndWait());
        if (!c.atStart) {
            portal.tell(c.sessions);
            portal.tell("backend-restart");
        }
        const int deadline = int(PortalGlobalHotKeyService::answerDeadline.count());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !portal.grab->registrations.isEmpty(); }, deadline + 10000))
            << "the grab never held the key: " << portal.said().toStdString();
        EXPECT_TRUE(portal.service->isLimitedToX11Windows());
        if (c.back) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return theDesktopHoldsTheKey(portal); }, deadline + 20000))
                << "the key stayed with the X11 grab: " << log.all();
            expectTheDesktopsKeyAgain(portal);
        } else {
            const bool declined = c.tries == 0;
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] {
                    return portal.service->desktopConsent() == Consent::declined ||
                           log.count(QStringLiteral("waiting for the desktop")) == 1;
                },
                20000))
                << log.all();
            EXPECT_EQ(portal.service->isWaitingForDesktop(), !declined);
            EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
            EXPECT_TRUE(portal.service->isLimitedToX11Windows());
            EXPECT_EQ(portal.grab->registrations,
                      (QList<FakeGlobalHotKeyService::Registration>{{panelKey, spaceKey, option}}));
        }
        EXPECT_EQ(log.count(triedAgain), c.tries) << log.all();
        // The first session, the one after the restart, and one a try.
        EXPECT_EQ(portal.said().count("called CreateSession"), (c.atStart ? 1 : 2) + c.tries)
            << portal.said().toStdString();
        EXPECT_EQ(portal.said().count("called BindShortcuts"), 1) << "bound once, and then kept by the desktop";
    }
}

// The backend is restarted again while the session is tried again: the tries start over (four
// more refusals outlast the tries left before), and no try left waiting from before makes a second
// session once the new backend answers.
TEST(PortalGlobalHotKeyServiceTest, ABackendRestartedDuringTheTriesStartsThemOver) {
    const struct {
        const char* name;
        const char* waiting;  // the try waiting as the backend is restarted again
        int refusedAfter;     // CreateSession calls the backend refuses after that restart
    } cases[] = {{"refused 4 times more", " 2000 ms (4 of", 4}, {"answered at once", " 500 ms (2 of", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppLogLines log;
        PortalDesktop portal("bind");
        ASSERT_TRUE(portal.isReady());
        ASSERT_TRUE(portal.registerAndWait());
        portal.tell("sessions refuse 4");
        portal.tell("backend-restart");
        const QString waiting = triedAgain + QString::fromLatin1(c.waiting);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return log.count(waiting) == 1; }, 20000)) << log.all();
        portal.tell("sessions refuse " + QByteArray::number(c.refusedAfter));
        const qsizetype before = portal.said().count("called CreateSession");
        portal.tell("backend-restart");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return theDesktopHoldsTheKey(portal); }, 20000))
            << "the key stayed with the X11 grab: " << log.all();
        const qsizetype sessions = before + 1 + c.refusedAfter;
        EXPECT_EQ(portal.said().count("called CreateSession"), sessions) << portal.said().toStdString();
        expectTheDesktopsKeyAgain(portal);
        // Past the time the try that was waiting would have come.
        EXPECT_FALSE(
            TestSupport::waitUntil([&] { return portal.said().count("called CreateSession") > sessions; }, 2000))
            << "another session was made: " << portal.said().toStdString();
    }
}

// A key the user picks while the grab holds the key for the tries is the grab's meanwhile, and is
// proposed to the desktop once it answers.
TEST(PortalGlobalHotKeyServiceTest, AKeyPickedDuringTheTriesIsProposedOnceTheDesktopAnswers) {
    PortalDesktop portal("bind");
    ASSERT_TRUE(portal.isReady());
    ASSERT_TRUE(portal.registerAndWait());
    portal.tell("sessions refuse 2");
    portal.tell("backend-restart");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !portal.grab->registrations.isEmpty(); }, 10000))
        << portal.said().toStdString();
    portal.service->unregisterHotKey(panelKey);
    ASSERT_TRUE(portal.service->registerHotKey(panelKey, zKey, controlSuper));
    EXPECT_EQ(portal.grab->registrations,
              (QList<FakeGlobalHotKeyService::Registration>{{panelKey, zKey, controlSuper}}));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return portal.service->desktopTrigger() == QStringLiteral("Desktop:CTRL+LOGO+z") &&
                   portal.grab->registrations.isEmpty();
        },
        20000))
        << "the picked key was not proposed: " << portal.said().toStdString();
    EXPECT_TRUE(portal.said().contains("called BindShortcuts CTRL+LOGO+z\n")) << portal.said().toStdString();
}

// The waits of the tries, shortened: a request unanswered for 300 ms fails, two quick tries, then
// tries every `waiting`.
PortalGlobalHotKeyService::Timing shortTries(std::chrono::milliseconds waiting) {
    using std::chrono::milliseconds;
    return {milliseconds(300), {milliseconds(50), milliseconds(100)}, waiting};
}

// The desktop's backend goes silent (stopped, or hung at a login) and the hot key's session is made
// again while it is: past the quick tries the desktop is waited for, not given up on. The grab holds
// the key meanwhile and the service says it waits; once the desktop answers, it holds the key again,
// and its presses come: at once when its backend starts again (long before the next try's time),
// or at the next try when the same backend answers again by itself.
TEST(PortalGlobalHotKeyServiceTest, ADesktopSilentPastTheTriesHoldsTheKeyAgainOnceItAnswers) {
    const struct {
        const char* name;
        bool restarted;  // the backend is restarted; else it answers again by itself
        std::chrono::milliseconds waiting;
    } cases[] = {
        {"its backend restarted", true, std::chrono::minutes(2)},
        {"answering again by itself", false, std::chrono::milliseconds(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppLogLines log;
        PortalDesktop portal("bind");
        ASSERT_TRUE(portal.isReady());
        portal.service->setTiming(shortTries(c.waiting));
        portal.grab->limitedToX11Windows = true;
        ASSERT_TRUE(portal.registerAndWait());
        portal.tell("sessions mute 1000");
        portal.tell("backend-restart");
        // The session made again after the restart, and the two tries.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return log.count(QStringLiteral("GlobalShortcuts portal: CreateSession failed")) == 3;
        })) << log.all();
        EXPECT_EQ(log.count(QStringLiteral("waiting for the desktop")), 1) << log.all();
        EXPECT_TRUE(portal.service->isWaitingForDesktop());
        EXPECT_TRUE(portal.service->isLimitedToX11Windows());
        EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
        EXPECT_EQ(portal.grab->registrations,
                  (QList<FakeGlobalHotKeyService::Registration>{{panelKey, spaceKey, option}}));
        QSignalSpy grabPresses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
        portal.grab->press(panelKey);
        EXPECT_EQ(grabPresses.count(), 1) << "the grab's press did not come while the desktop was waited for";

        QElapsedTimer since;
        since.start();
        portal.tell("sessions mute 0");
        if (c.restarted)
            portal.tell("backend-restart");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return theDesktopHoldsTheKey(portal); }, 10000))
            << "the key stayed with the X11 grab: " << log.all();
        if (c.restarted) {
            EXPECT_LT(since.elapsed(), 5000) << "the restarted backend was tried only at the next try's time";
        }
        EXPECT_FALSE(portal.service->isWaitingForDesktop());
        expectTheDesktopsKeyAgain(portal);
        EXPECT_EQ(log.count(QStringLiteral("waiting for the desktop")), 1) << "the wait was told more than once";
    }
}

// The user's no, and GNOME's dialog closed without "Add", are final for the key: the desktop's
// portal backend starting again asks nothing, and the grab keeps the key.
TEST(PortalGlobalHotKeyServiceTest, TheUsersNoIsNotAskedAgainWhenTheDesktopStartsAgain) {
    for (const char* desktop : {"gnome", "gnome48"}) {
        SCOPED_TRACE(desktop);
        PortalDesktop portal(desktop);
        ASSERT_TRUE(portal.isReady());
        portal.service->setTiming(shortTries(std::chrono::milliseconds(200)));
        ASSERT_TRUE(portal.service->startListening());
        ASSERT_TRUE(portal.service->registerHotKey(panelKey, spaceKey, option));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::asking; }))
            << portal.said().toStdString();
        portal.tell("decline");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return portal.service->desktopConsent() == Consent::declined; }));
        const qsizetype sessions = portal.said().count("called CreateSession");
        portal.tell("backend-restart");
        EXPECT_FALSE(
            TestSupport::waitUntil([&] { return portal.said().count("called CreateSession") > sessions; }, 2000))
            << "asked again: " << portal.said().toStdString();
        EXPECT_EQ(portal.service->desktopConsent(), Consent::declined);
        EXPECT_FALSE(portal.service->isWaitingForDesktop());
        EXPECT_EQ(portal.grab->registrations,
                  (QList<FakeGlobalHotKeyService::Registration>{{panelKey, spaceKey, option}}));
    }
}

// The grab on Xwayland sees keys over X11 windows only, and the service says so.
TEST(PortalGlobalHotKeyServiceTest, ARefusedSessionLeavesTheKeyToTheGrab) {
    PortalDesktop portal("refuse");
    ASSERT_TRUE(portal.isReady());
    portal.grab->limitedToX11Windows = true;
    ASSERT_TRUE(portal.registerAndWait());
    EXPECT_TRUE(portal.service->isLimitedToX11Windows());
    EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
    EXPECT_TRUE(portal.service->desktopTrigger().isEmpty());
    ASSERT_EQ(portal.grab->registrations.size(), 1);
    EXPECT_EQ(portal.grab->registrations.first(), (FakeGlobalHotKeyService::Registration{panelKey, spaceKey, option}));
    QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
    portal.grab->press(panelKey);
    EXPECT_EQ(presses.count(), 1);
}

// At a login under load the portal the application's first call starts may come on the bus only
// seconds later (here 12 s): it is still found to offer GlobalShortcuts, not taken for absent.
TEST(PortalGlobalHotKeyServiceTest, APortalSlowToStartIsFoundOffered) {
    FakePortalPeer portal(QStringLiteral("shortcuts"), "slow-gnome48", true);
    ASSERT_TRUE(portal.isReady());
    portal.end();
    EXPECT_TRUE(await(PortalGlobalHotKeyService::isOffered(portal.connection())));
    EXPECT_TRUE(portal.activatedSaid().startsWith("ready ")) << portal.activatedSaid().toStdString();
}

TEST(PortalGlobalHotKeyServiceTest, ABusWithoutThePortalDoesNotOfferIt) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("no-portal"));
    EXPECT_FALSE(await(PortalGlobalHotKeyService::isOffered(connection)));
    QDBusConnection::disconnectFromBus(connection.name());
}

}  // namespace

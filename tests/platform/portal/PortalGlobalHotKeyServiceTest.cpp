#include "FakePortalPeer.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "config/HotKeySetting.h"
#include "platform/desktops/DesktopHeldKeyGuard.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr HotKeyIdentifier panelKey{0x5a554d56, 1};
constexpr quint32 spaceKey = 49;
constexpr quint32 option = 0x800;

// A desktop portal of the given kind on a bus of the test's own, and the service over it with a
// fake grab as its fallback.
class PortalDesktop : public FakePortalPeer {
public:
    explicit PortalDesktop(const char* desktop) : FakePortalPeer(QStringLiteral("shortcuts"), desktop) {
        auto fallback = std::make_unique<FakeGlobalHotKeyService>();
        grab = fallback.get();
        service = std::make_unique<PortalGlobalHotKeyService>(connection(), std::move(fallback),
                                                              QStringLiteral("Show or hide the panel"),
                                                              DesktopKeyBindings::kdeUnboundPortalShortcut);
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
// each press of it comes once, while the grab is never asked.
TEST(PortalGlobalHotKeyServiceTest, TheDesktopBindsTheKeyAndEachPressComesOnce) {
    for (const char* desktop : {"plasma", "bind"}) {
        SCOPED_TRACE(desktop);
        PortalDesktop portal(desktop);
        ASSERT_TRUE(portal.isReady());
        EXPECT_TRUE(PortalGlobalHotKeyService::isOffered(portal.connection()));
        ASSERT_TRUE(portal.registerAndWait());
        EXPECT_TRUE(portal.service->isKeyDecidedByDesktop());
        EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Desktop:ALT+space"));
        const bool bindsInBind = QByteArray(desktop) == "bind";
        EXPECT_EQ(portal.said().contains("called BindShortcuts"), bindsInBind) << portal.said().toStdString();
        EXPECT_TRUE(portal.grab->registrations.isEmpty());

        QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
        portal.tell("press");
        ASSERT_TRUE(presses.count() == 1 || presses.wait(5000));
        EXPECT_EQ(presses.takeFirst().at(0).value<HotKeyIdentifier>(), panelKey);
        portal.grab->listening = true;
        portal.grab->press(panelKey);
        EXPECT_EQ(presses.count(), 0) << "the grab's presses are not the desktop's";

        QSignalSpy changed(portal.service.get(), &GlobalHotKeyService::desktopBindingChanged);
        portal.tell("change Meta+Q");
        ASSERT_TRUE(changed.count() > 0 || changed.wait(5000));
        EXPECT_EQ(portal.service->desktopTrigger(), QStringLiteral("Meta+Q"));
    }
}

// kglobalaccel on the test's bus, served by a connection of its own: it takes every call and
// never answers, or answers "action" with the shortcut that holds the key.
class KGlobalAccelPeer : public QDBusVirtualObject {
public:
    KGlobalAccelPeer(const QString& address, QStringList action = {})
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("kglobalaccel-peer"))),
          m_action(std::move(action)) {}
    ~KGlobalAccelPeer() override {
        m_connection.unregisterObject(path);
        QDBusConnection::disconnectFromBus(m_connection.name());
    }
    bool serve() { return m_connection.registerVirtualObject(path, this) && m_connection.registerService(service); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++calls;
        if (!m_action.isEmpty() && message.member() == u"action")
            connection.send(message.createReply(QVariant(m_action)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    static inline const QString path = QStringLiteral("/kglobalaccel");
    static inline const QString service = QStringLiteral("org.kde.kglobalaccel");
    std::atomic<int> calls = 0;

private:
    QDBusConnection m_connection;
    QStringList m_action;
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

TEST(PortalGlobalHotKeyServiceTest, ARefusedSessionLeavesTheKeyToTheGrab) {
    PortalDesktop portal("refuse");
    ASSERT_TRUE(portal.isReady());
    ASSERT_TRUE(portal.registerAndWait());
    EXPECT_FALSE(portal.service->isKeyDecidedByDesktop());
    EXPECT_TRUE(portal.service->desktopTrigger().isEmpty());
    ASSERT_EQ(portal.grab->registrations.size(), 1);
    EXPECT_EQ(portal.grab->registrations.first(), (FakeGlobalHotKeyService::Registration{panelKey, spaceKey, option}));
    QSignalSpy presses(portal.service.get(), &GlobalHotKeyService::hotKeyPressed);
    portal.grab->press(panelKey);
    EXPECT_EQ(presses.count(), 1);
}

TEST(PortalGlobalHotKeyServiceTest, ABusWithoutThePortalDoesNotOfferIt) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("no-portal"));
    EXPECT_FALSE(PortalGlobalHotKeyService::isOffered(connection));
    QDBusConnection::disconnectFromBus(connection.name());
}

}  // namespace

#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "XTestDriver.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/desktops/KGlobalAccelHotKeyService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr HotKeyIdentifier panelKey{0x5a554d56, 1};
constexpr quint32 f7Key = 98;
constexpr quint32 f8Key = 100;
constexpr quint32 f9Key = 101;
constexpr quint32 controlSuper = 0x1100;
const QString kglobalaccel5 = QStringLiteral("/usr/bin/kglobalaccel5");

// Plasma 5's kglobalaccel daemon on a bus of the test's own, grabbing keys on the test's display,
// with its shortcut file in a folder of the test's own.
class KGlobalAccel {
public:
    KGlobalAccel() {
        QProcessEnvironment environment = m_bus.environment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(kglobalaccel5, {});
        connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("kglobalaccel-test"));
    }
    ~KGlobalAccel() {
        QDBusConnection::disconnectFromBus(connection.name());
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    bool isReady() {
        return m_daemon.waitForStarted(5000) &&
               TestSupport::waitUntil(
                   [&] {
                       return connection.interface()
                           ->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"))
                           .value();
                   },
                   10000);
    }

    QDBusConnection connection{QString()};

private:
    PrivateSessionBus m_bus;
    QTemporaryDir m_config;
    QProcess m_daemon;
};

}  // namespace

// Where Plasma's portal names a trigger for a shortcut kglobalaccel never made, the key is the
// application's own shortcut in kglobalaccel, as a KDE application holds its keys: kglobalaccel
// grabs it and each press comes once, and a key the user gives it in the system's shortcut settings
// is told for the application's setting to follow. A key another of the desktop's shortcuts holds is
// refused, naming that shortcut as the system's settings list it.
// Against kglobalaccel itself (Plasma 5's daemon; Plasma 6 runs it inside KWin, which the Plasma
// session tests cover).
TEST(KGlobalAccelHotKeyServiceTest, HoldsTheKeyFollowsTheSystemSettingsAndRefusesAKeyHeldElsewhere) {
    if (!QFileInfo::exists(kglobalaccel5))
        GTEST_SKIP() << "no kglobalaccel5 here (Plasma 6 runs kglobalaccel inside KWin)";
    KGlobalAccel desktop;
    ASSERT_TRUE(desktop.isReady()) << "kglobalaccel5 did not come on the bus";
    XTestDriver keys;
    ASSERT_TRUE(keys.isOpen());
    // Another of the desktop's shortcuts holds Ctrl+Super+F8.
    const std::optional<QList<int>> kwinHolds =
        await(DesktopKeyBindings::kdeRegisterShortcut(desktop.connection,
                                                      {QStringLiteral("kwin"), QStringLiteral("Show Desktop"),
                                                       QStringLiteral("KWin"), QStringLiteral("Peek at Desktop")},
                                                      DesktopKeyBindings::kdeKey(f8Key, controlSuper)));
    ASSERT_TRUE(kwinHolds && kwinHolds->size() == 1) << "kglobalaccel gave the desktop's own shortcut no key";

    KGlobalAccelHotKeyService service(desktop.connection, QStringLiteral("quorvi"),
                                      QStringLiteral("Show or hide the panel"));
    ASSERT_TRUE(service.startListening());
    QSignalSpy answered(&service, &GlobalHotKeyService::desktopBindingChanged);
    QSignalSpy pressed(&service, &GlobalHotKeyService::hotKeyPressed);

    ASSERT_TRUE(service.registerHotKey(panelKey, f8Key, controlSuper));
    ASSERT_TRUE(answered.wait(5000));
    const auto refused = answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>();
    ASSERT_TRUE(refused) << "a key another shortcut holds was told as held";
    EXPECT_EQ(refused->status, GlobalHotKeyService::Error::takenStatus);
    EXPECT_EQ(refused->holder, QStringLiteral("KWin: Peek at Desktop"));

    ASSERT_TRUE(service.registerHotKey(panelKey, f9Key, controlSuper));
    ASSERT_TRUE(answered.wait(5000));
    EXPECT_FALSE(answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>())
        << answered.last().at(1).value<std::optional<GlobalHotKeyService::Error>>()->message.toStdString();
    // kglobalaccel grabs the key on the display a moment after it answered: the first press is
    // repeated until one comes.
    const auto pressUntilOneComes = [&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!keys.key(QStringLiteral("ctrl+super+F9")))
                return false;
            if (TestSupport::waitUntil([&] { return pressed.count() > 0; }, 500))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(pressUntilOneComes()) << "no press came";
    pressed.clear();
    for (int press = 1; press <= 3; ++press) {
        ASSERT_TRUE(keys.key(QStringLiteral("ctrl+super+F9")));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return pressed.count() >= press; }, 5000))
            << "press " << press << " did not come";
    }
    const std::optional<QList<int>> keysHeld = await(DesktopKeyBindings::kdeActiveKeysAsync(
        desktop.connection, KGlobalAccelHotKeyService::component, KGlobalAccelHotKeyService::action));
    ASSERT_TRUE(keysHeld);
    EXPECT_EQ(*keysHeld, QList<int>{DesktopKeyBindings::kdeKey(f9Key, controlSuper)});

    // The user gives the shortcut Ctrl+Super+F7 in the system's shortcut settings (which call
    // kglobalaccel's setForeignShortcutKeys): the service tells it, for the setting to follow.
    QSignalSpy changed(&service, &GlobalHotKeyService::desktopKeyChanged);
    ASSERT_TRUE(await(DesktopKeyBindings::kdeSetForeignShortcut(
        desktop.connection,
        {KGlobalAccelHotKeyService::component, KGlobalAccelHotKeyService::action, QString(), QString()},
        DesktopKeyBindings::kdeKey(f7Key, controlSuper))));
    ASSERT_TRUE(changed.count() > 0 || changed.wait(5000)) << "the key changed in the system's settings was not told";
    EXPECT_EQ(changed.last().at(1).toUInt(), f7Key);
    EXPECT_EQ(changed.last().at(2).toUInt(), controlSuper);
}

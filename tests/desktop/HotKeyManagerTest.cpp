/*
 * Checks the hot-key manager and its settings-driven registration against a fake global hot-key
 * service. The manager is installed (its event handler) and then registered (its key), and the two
 * steps fail independently, each with a logged message. Its handler runs only for presses carrying
 * its own signature and id. GlobalHotKeyRegistration registers as soon as it is built, keeps
 * exactly one registration that follows the stored preset, and signals isRegistered only when it
 * changes. It also takes a key the desktop reports for the manager's identifier into the saved
 * setting.
 */
#include "DesktopTestSupport.h"
#include "config/OperationSettingsStore.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "desktop/HotKeyManager.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"
#include "platform/fakes/NoLoginItem.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Modifier = HotKeyManager::Modifier;

TEST(HotKeyManagerTest, ModifierIsAnOptionSetOverCarbonBits) {
    const Modifier controlCommand{Modifier(Modifier::control), Modifier(Modifier::command)};
    // Control and command are separate bits, and 0x1100 is their union.
    EXPECT_EQ(controlCommand.rawValue(), 0x1100u);
    EXPECT_TRUE(Modifier(Modifier::command).isSubset(controlCommand));
    EXPECT_TRUE(controlCommand.isDisjoint(Modifier(Modifier::option | Modifier::shift)));
    // XOR is a symmetric difference, so taking command out of the pair leaves only control's bit.
    EXPECT_EQ((controlCommand ^ Modifier(Modifier::command)).rawValue(), Modifier::control);
    Modifier set;
    EXPECT_TRUE(set.isEmpty());
    set.insert(Modifier(Modifier::shift));
    set.remove(Modifier(Modifier::shift));
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(HotKeyManager::signature, 0x5A554D56u);  // "ZUMV"
}

TEST(HotKeyManagerTest, OnlyItsOwnSignatureAndIdCallTheHandler) {
    FakeGlobalHotKeyService service;
    int presses = 0;
    HotKeyManager manager(service, 49, Modifier(Modifier::option), [&] { ++presses; });
    manager.install();
    manager.registerHotKey();
    // Neither a matching signature with the wrong id nor a foreign signature with id 1 reaches the
    // handler, so both fields must match.
    service.press({HotKeyManager::signature, 2});
    service.press({0x41424344, 1});
    EXPECT_EQ(presses, 0);
    service.press(HotKeyManager::hotKeyID);
    EXPECT_EQ(presses, 1);

    manager.unregister();
    // A second unregister is harmless; afterwards a press no longer reaches the handler and the
    // fake holds no registration.
    manager.unregister();
    service.press(HotKeyManager::hotKeyID);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(service.registrations.isEmpty());
}

TEST(HotKeyManagerTest, FailuresAreLoggedAndDoNotStopTheOtherStep) {
    FakeGlobalHotKeyService service;
    // A nonzero registerFailure makes the fake's registration return that status. The logged
    // modifiers are printed in decimal, so 0x1100 shows as 4352.
    service.registerFailure = 10;
    int presses = 0;
    DesktopTestSupport::LogCapture log;
    HotKeyManager manager(service, 6, Modifier(0x1100), [&] { ++presses; });
    manager.install();
    manager.registerHotKey();
    EXPECT_TRUE(log.lines().join('\n').contains(
        QStringLiteral("HotKey RegisterEventHotKey failed: 10, keyCode=6, modifiers=4352")));
    EXPECT_TRUE(manager.isInstalled());
    // The handler stays installed even though registering the key failed.
    EXPECT_FALSE(manager.isRegistered());
    manager.unregister();

    FakeGlobalHotKeyService refusing;
    // A nonzero listenFailure makes installing the handler fail, yet the key still registers.
    refusing.listenFailure = 3;
    HotKeyManager second(refusing, 49, Modifier(Modifier::option), [] {});
    second.install();
    second.registerHotKey();
    EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("HotKey InstallEventHandler failed: 3")));
    EXPECT_TRUE(second.isRegistered());
    second.unregister();
}

TEST(HotKeyManagerTest, RegistrationFollowsTheSettingWithOneKeyAtATime) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    NoLoginItem loginItem;
    OperationSettingsStore store(settings, loginItem);
    FakeGlobalHotKeyService service;
    GlobalHotKeyRegistration registration(service, store, [] {});
    using Registration = FakeGlobalHotKeyService::Registration;
    // With a fresh settings file, building the registration registers the default key 49 with
    // modifiers 0x800 straight away.
    EXPECT_EQ(service.registrations, (QList<Registration>{{HotKeyManager::hotKeyID, 49, 0x800}}));

    store.selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    // Choosing another preset replaces the registration rather than adding one, so the list still
    // holds a single entry.
    EXPECT_EQ(service.registrations, (QList<Registration>{{HotKeyManager::hotKeyID, 6, 0x1100}}));

    registration.unregister();
    EXPECT_TRUE(service.registrations.isEmpty());
}

TEST(HotKeyManagerTest, RegistrationPublishesWhetherTheKeyIsGrabbed) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    NoLoginItem loginItem;
    OperationSettingsStore store(settings, loginItem);
    FakeGlobalHotKeyService service;
    service.registerFailure = 10;
    GlobalHotKeyRegistration registration(service, store, [] {});
    // Construction already tried to register, and that attempt failed.
    EXPECT_FALSE(registration.isRegistered());

    // The spy is attached after construction, so the first failure is not counted as a change.
    QSignalSpy changes(&registration, &GlobalHotKeyRegistration::isRegisteredChanged);
    service.registerFailure = 0;
    store.selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    EXPECT_TRUE(registration.isRegistered());
    // The same outcome again is no change.
    store.setCustomHotKey({6, 0x1100});
    service.registerFailure = 10;
    store.selectHotKeyPreset(HotKeyPreset::optionSpace);
    EXPECT_FALSE(registration.isRegistered());
    // Two transitions are recorded: false to true when the preset is selected, then true to false
    // when registration fails for option+space.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

// The user gives the key another combination where the desktop keeps it (GNOME's keyboard
// settings): the setting follows, so the composer and the settings show the key in force and the
// next start writes that key, not the older one. A preset's key selects the preset.
TEST(HotKeyManagerTest, AKeyTheDesktopsSettingsGiveBecomesTheSetting) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.json"));
    SettingsStore settings(file);
    NoLoginItem loginItem;
    OperationSettingsStore store(settings, loginItem);
    store.selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    FakeGlobalHotKeyService service;
    GlobalHotKeyRegistration registration(service, store, [] {});
    using Registration = FakeGlobalHotKeyService::Registration;

    // The desktop reports a new combination for the manager's own identifier.
    Q_EMIT service.desktopKeyChanged(HotKeyManager::hotKeyID, 16, 0x300);  // Super+Shift+Y
    EXPECT_EQ(store.hotKeyPreset(), HotKeyPreset::custom);
    EXPECT_EQ(store.hotKeySetting(), (HotKeySetting{16, 0x300}));
    EXPECT_EQ(store.shortcutText(), QStringLiteral("Shift+Super+Y"));
    EXPECT_EQ(service.registrations, (QList<Registration>{{HotKeyManager::hotKeyID, 16, 0x300}}));
    {
        // A second store reading the same file shows the desktop's key was saved to disk.
        SettingsStore again(file);
        OperationSettingsStore nextStart(again, loginItem);
        EXPECT_EQ(nextStart.hotKeySetting(), (HotKeySetting{16, 0x300}));
    }

    Q_EMIT service.desktopKeyChanged(HotKeyManager::hotKeyID, 49, 0x800);  // Alt+Space
    EXPECT_EQ(store.hotKeyPreset(), HotKeyPreset::optionSpace);
    // Another registration's key is not the panel's.
    Q_EMIT service.desktopKeyChanged(HotKeyIdentifier{1, 2}, 6, 0x1100);
    EXPECT_EQ(store.hotKeyPreset(), HotKeyPreset::optionSpace);
    registration.unregister();
}

}  // namespace

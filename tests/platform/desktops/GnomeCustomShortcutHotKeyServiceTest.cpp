// The hot key as a GNOME custom shortcut, against GNOME's real settings store: dconf's service on
// a bus of the test's own, its database in a folder of the test's own, and the user's changes made
// by `gsettings` as GNOME's keyboard settings make them, from another process.
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/desktops/DesktopHeldKeyGuard.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

const QString kList = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kEntry = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString kUsers = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
const QString kOwn =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zumvel-hotkey-1/");
const QString kOwnLeftOver =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zumvel-hotkey-5/");
constexpr HotKeyIdentifier kHotKey{0x5A554D56, 1};
constexpr quint32 kZ = 6, kControlSuper = 0x1100;

// One process per test: GLib takes the settings' bus and folders from the environment at its first
// use and keeps them, so they are set before it, and a test run among others runs in a process of
// its own (each test body starts with `if (elsewhere) return;`).
class GnomeCustomShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GnomeCustomShortcutHotKeyService::isOffered())
            GTEST_SKIP() << "GNOME's settings daemon schemas are not installed (scripts/install-deps.sh)";
        elsewhere = TestSupport::ranInProcessOfItsOwn();
        if (elsewhere)
            return;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(bus.isRunning());
        environment = bus.environment();
        QMap<QString, QString> folders;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = folder.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(path));
            folders.insert(QString::fromLatin1(name), path);
            environment.insert(QString::fromLatin1(name), path);
        }
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
        for (const QString& name : environment.keys())
            qputenv(name.toLocal8Bit(), environment.value(name).toLocal8Bit());
        // dconf's service, started by the bus, keeps its database in the test's folders.
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("gnome-settings-test")));
        ASSERT_TRUE(connection->isConnected());
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusMessage update = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        update.setArguments({QVariant::fromValue(folders)});
        ASSERT_EQ(connection->call(update).type(), QDBusMessage::ReplyMessage);
        const QDBusReply<void> started = connection->interface()->startService(QStringLiteral("ca.desrt.dconf"));
        ASSERT_TRUE(started.isValid()) << qPrintable(started.error().message());
    }
    void TearDown() override {
        if (elsewhere)
            return;
        if (stopped)
            ::kill(stopped, SIGCONT);
        // GLib's connection to the bus (dconf's, for writes) ends the process with SIGTERM when it
        // closes; the bus goes with the test, and the process ends right after it.
        std::signal(SIGTERM, SIG_IGN);
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("gnome-settings-test"));
    }
    // dconf's service stops answering (as a busy one does) until `resumeAfter` has passed.
    std::thread stopDconfFor(std::chrono::milliseconds resumeAfter) {
        stopped = pid_t(connection->interface()->servicePid(QStringLiteral("ca.desrt.dconf")).value());
        EXPECT_GT(stopped, 0);
        ::kill(stopped, SIGSTOP);
        return std::thread([pid = stopped, resumeAfter] {
            std::this_thread::sleep_for(resumeAfter);
            ::kill(pid, SIGCONT);
        });
    }

    // `gsettings` with the arguments, as another program of the session; its output, or none
    // when it failed.
    std::optional<QString> run(const QStringList& arguments) {
        QProcess gsettings;
        gsettings.setProcessEnvironment(environment);
        gsettings.start(QStringLiteral("gsettings"), arguments);
        if (!gsettings.waitForFinished(10000) || gsettings.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    }
    QString list() {
        return run({QStringLiteral("get"), kList, QStringLiteral("custom-keybindings")}).value_or(QStringLiteral("?"));
    }
    QString entry(const QString& path, const char* key) {
        return run({QStringLiteral("get"), kEntry + u':' + path, QString::fromLatin1(key)})
            .value_or(QStringLiteral("?"));
    }
    void setEntry(const QString& path, const QString& name, const QString& command, const QString& binding) {
        ASSERT_TRUE(run({QStringLiteral("set"), kEntry + u':' + path, QStringLiteral("name"), name}));
        ASSERT_TRUE(run({QStringLiteral("set"), kEntry + u':' + path, QStringLiteral("command"), command}));
        ASSERT_TRUE(run({QStringLiteral("set"), kEntry + u':' + path, QStringLiteral("binding"), binding}));
    }
    void setList(const QStringList& paths) {
        ASSERT_TRUE(run({QStringLiteral("set"), kList, QStringLiteral("custom-keybindings"),
                         QStringLiteral("['") + paths.join(QStringLiteral("', '")) + QStringLiteral("']")}));
    }
    static QString listed(const QStringList& paths) {
        return QStringLiteral("['") + paths.join(QStringLiteral("', '")) + QStringLiteral("']");
    }
    std::unique_ptr<GnomeCustomShortcutHotKeyService> makeService() {
        return std::make_unique<GnomeCustomShortcutHotKeyService>(QStringLiteral("Show or hide the panel"),
                                                                  QStringLiteral("'/opt/z/zumvel-toggle-panel'"));
    }

    // The test ran in a process of its own.
    bool elsewhere = false;
    QTemporaryDir folder;
    PrivateSessionBus bus{{QStringLiteral("/usr/share/dbus-1/services/ca.desrt.dconf.service")}};
    QProcessEnvironment environment;
    std::unique_ptr<QDBusConnection> connection;
    pid_t stopped = 0;
};

// Writing the entry waits for dconf's service; a service that does not answer (busy, or stopped
// here) never holds the GUI thread, and the entry is in force once it answers.
TEST_F(GnomeCustomShortcutTest, WritesWaitingForGnomesSettingsNeverHoldTheGuiThread) {
    if (elsewhere)
        return;
    auto service = makeService();
    // The service comes back after 3 s, whatever the test is doing then.
    std::thread resume = stopDconfFor(3s);
    QElapsedTimer call;
    call.start();
    ASSERT_TRUE(service->registerHotKey(kHotKey, kZ, kControlSuper).hasValue());
    const qint64 registering = call.elapsed();
    // While the service does not answer, the event loop turns: a timer of short period keeps firing.
    QElapsedTimer sinceTick;
    qint64 held = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { held = std::max(held, sinceTick.restart()); });
    sinceTick.start();
    tick.start();
    // Nothing to wait for but the time itself.
    ASSERT_TRUE(waitUntil([&] { return call.elapsed() > 2000; }, 10000));
    held = std::max(held, sinceTick.elapsed());
    tick.stop();
    const bool inForce =
        waitUntil([&] { return entry(kOwn, "binding") == u"'<Control><Super>z'" && list() == listed({kOwn}); }, 20000);
    resume.join();
    EXPECT_TRUE(inForce) << qPrintable(list());
    EXPECT_LT(registering, 100) << "registering held the GUI thread";
    EXPECT_LT(held, 1000) << "the event loop stood still while GNOME's settings did not answer";
}

// A run that ended abruptly leaves its entry behind (with an older key, and one of a number no
// longer used): the next start keeps one entry of its own, with the key in force, and clears the
// others; a start that holds its key another way takes them all away. The user's entries stay as
// they are, in their order; the way out takes the application's entry away.
TEST_F(GnomeCustomShortcutTest, EntriesLeftBehindGoAndTheUsersStay) {
    if (elsewhere)
        return;
    const struct {
        const char* name;
        bool customShortcutRoad;
    } cases[] = {{"the key as a custom shortcut", true}, {"the key held another way", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(setEntry(kUsers, QStringLiteral("Terminal of my own"), QStringLiteral("xterm"),
                                         QStringLiteral("<Super>t")));
        ASSERT_NO_FATAL_FAILURE(
            setEntry(kOwn, QStringLiteral("old"), QStringLiteral("true"), QStringLiteral("<Alt>F9")));
        ASSERT_NO_FATAL_FAILURE(
            setEntry(kOwnLeftOver, QStringLiteral("old"), QStringLiteral("true"), QStringLiteral("<Alt>F10")));
        ASSERT_NO_FATAL_FAILURE(setList({kOwnLeftOver, kUsers, kOwn}));
        if (c.customShortcutRoad) {
            auto service = makeService();
            ASSERT_TRUE(service->registerHotKey(kHotKey, kZ, kControlSuper).hasValue());
            ASSERT_TRUE(service->finishWrites(10s));
            EXPECT_EQ(list(), listed({kUsers, kOwn}));
            EXPECT_EQ(entry(kOwn, "binding"), u"'<Control><Super>z'");
            EXPECT_EQ(entry(kOwn, "command"), u"\"'/opt/z/zumvel-toggle-panel'\"");
            service->unregisterHotKey(kHotKey);
            ASSERT_TRUE(service->finishWrites(10s));
        } else {
            GnomeCustomShortcutHotKeyService::removeLeftoverEntries();
        }
        // The clearing of a start that holds its key another way runs on its own: the list goes
        // first, then each entry that left it.
        EXPECT_TRUE(waitUntil(
            [&] {
                return list() == listed({kUsers}) && entry(kOwnLeftOver, "binding") == u"''" &&
                       entry(kOwn, "binding") == u"''";
            },
            10000))
            << qPrintable(list());
        EXPECT_EQ(entry(kOwnLeftOver, "binding"), u"''");
        EXPECT_EQ(entry(kOwn, "binding"), u"''");
        EXPECT_EQ(entry(kUsers, "binding"), u"'<Super>t'");
        EXPECT_EQ(entry(kUsers, "command"), u"'xterm'");
    }
}

// The user gives the application's entry another key in GNOME's keyboard settings: the service
// tells the key, for the application to follow; a key the setting cannot hold is not told, and
// the application's own writes are never taken for the user's.
TEST_F(GnomeCustomShortcutTest, AKeyTheUserGivesTheEntryInGnomesSettingsIsTold) {
    if (elsewhere)
        return;
    auto service = makeService();
    QSignalSpy told(service.get(), &GlobalHotKeyService::desktopKeyChanged);
    ASSERT_TRUE(service->registerHotKey(kHotKey, kZ, kControlSuper).hasValue());
    ASSERT_TRUE(service->finishWrites(10s));
    ASSERT_EQ(entry(kOwn, "binding"), u"'<Control><Super>z'");
    ASSERT_TRUE(run(
        {QStringLiteral("set"), kEntry + u':' + kOwn, QStringLiteral("binding"), QStringLiteral("<Super><Shift>y")}));
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }, 10000)) << "the user's key was not told";
    const QList<QVariant> key = told.takeFirst();
    EXPECT_EQ(key.at(0).value<HotKeyIdentifier>(), kHotKey);
    EXPECT_EQ(key.at(1).toUInt(), 16u);     // Y
    EXPECT_EQ(key.at(2).toUInt(), 0x300u);  // Super+Shift
    // The application takes the key: its write is not told back.
    ASSERT_TRUE(service->registerHotKey(kHotKey, 16, 0x300).hasValue());
    ASSERT_TRUE(service->finishWrites(10s));
    EXPECT_EQ(entry(kOwn, "binding"), u"'<Shift><Super>y'");
    // A key with a modifier the setting cannot hold is left to the desktop, untold.
    ASSERT_TRUE(
        run({QStringLiteral("set"), kEntry + u':' + kOwn, QStringLiteral("binding"), QStringLiteral("<Hyper>y")}));
    ASSERT_TRUE(
        run({QStringLiteral("set"), kEntry + u':' + kOwn, QStringLiteral("binding"), QStringLiteral("<Super>F5")}));
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }, 10000));
    EXPECT_EQ(told.takeFirst().at(1).toUInt(), 96u);  // F5: the first told after the Hyper one
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(list(), listed({kOwn}));
}

// A custom shortcut of the user's own that runs the application's toggle (as older advice had
// users make) holds the key for the application: the key is not refused as the desktop's, and no
// second entry is made (a press would toggle the panel twice). Any other shortcut of the user's
// on the key still keeps it.
TEST_F(GnomeCustomShortcutTest, TheUsersOwnToggleShortcutHoldsTheKeyForTheApplication) {
    if (elsewhere)
        return;
    const struct {
        const char* name;
        QString command;
        QString binding;
        bool refused;
        QString listAfter;
    } cases[] = {
        {"the toggle on the key", QStringLiteral("zumvel --toggle-panel"), QStringLiteral("<Primary><Super>z"), false,
         listed({kUsers})},
        {"the toggle by its full path on another key", QStringLiteral("/usr/lib/zumvel/zumvel --toggle-panel"),
         QStringLiteral("<Super>q"), false, listed({kUsers, kOwn})},
        {"another program on the key", QStringLiteral("weston-terminal"), QStringLiteral("<Control><Super>z"), true,
         listed({kUsers})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(setEntry(kUsers, QStringLiteral("Mine"), c.command, c.binding));
        ASSERT_NO_FATAL_FAILURE(setList({kUsers}));
        auto inner = makeService();
        GnomeCustomShortcutHotKeyService* service = inner.get();
        DesktopHeldKeyGuard guard(
            std::move(inner),
            DesktopHeldKeyGuard::desktopLookup(DesktopKeyBindings::Desktop::gnome, QDBusConnection(QString())));
        const auto registered = guard.registerHotKey(kHotKey, kZ, kControlSuper);
        EXPECT_EQ(!registered.hasValue(), c.refused);
        if (!registered.hasValue()) {
            EXPECT_EQ(registered.error().holder, QStringLiteral("Mine"));
        }
        ASSERT_TRUE(service->finishWrites(10s));
        EXPECT_EQ(list(), c.listAfter);
        guard.unregisterHotKey(kHotKey);
        ASSERT_TRUE(service->finishWrites(10s));
    }
}

}  // namespace

#include "PrivateKeyring.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/fakes/InMemorySecretStore.h"
#include "platform/secrets/LibsecretSecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The peer program run with the private bus as its session bus.
QString runReadSecret(const PrivateSessionBus& bus, int timeoutMs, qint64* elapsedMs) {
    QProcess reader;
    reader.setProcessEnvironment(bus.environment());
    QElapsedTimer timer;
    timer.start();
    reader.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
                 {QStringLiteral("read-secret"), QStringLiteral("some.account"), QString::number(timeoutMs)});
    EXPECT_TRUE(reader.waitForFinished(30000));
    *elapsedMs = timer.elapsed();
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

TEST(LibsecretSecretStoreTest, RoundTripThroughTheSessionKeyring) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected() ||
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
        // CI always runs inside the keyring session: a missing service there is a broken set-up.
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "no Secret Service on the session bus";
        GTEST_SKIP() << "no Secret Service on the session bus (runs inside scripts/test.sh)";
    }

    LibsecretSecretStore store;
    const QString account = QStringLiteral("zumvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            QStringLiteral(".api_key");
    ASSERT_TRUE(store.read(account).hasValue());
    EXPECT_EQ(store.read(account).value(), std::nullopt);

    ASSERT_TRUE(store.write(account, QStringLiteral("sk-first ключ 钥匙")).hasValue());
    ASSERT_TRUE(store.write(account, QStringLiteral("sk-second")).hasValue());
    EXPECT_EQ(store.read(account).value(), QStringLiteral("sk-second"));
    // The item is also found by the attributes alone, as other tools look it up.
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                 SecretStore::serviceName(), QStringLiteral("account"), account});
    ASSERT_TRUE(lookup.waitForFinished(30000)) << "secret-tool (libsecret-tools) did not run";
    EXPECT_EQ(lookup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lookup.readAllStandardOutput().trimmed(), QByteArray("sk-second"));

    ASSERT_TRUE(store.remove(account).hasValue());
    EXPECT_EQ(store.read(account).value(), std::nullopt);
    EXPECT_TRUE(store.remove(account).hasValue());  // removing a missing secret succeeds
}

// A job of the standard store's, handed over just before the exit, reaches the keyring after the
// exit has destroyed the settings the store notes what waits in: it ends without touching them.
TEST(LibsecretSecretStoreTest, AJobStillRunningAtTheExitLeavesTheDestroyedSettingsAlone) {
    if (!QDBusConnection::sessionBus().isConnected() ||
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        GTEST_SKIP() << "no Secret Service on the session bus (runs inside scripts/test.sh)";
    const QString account = QStringLiteral("zumvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto forget = qScopeGuard([&] { LibsecretSecretStore().remove(account); });
    QTemporaryDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess peer;
    peer.setProcessEnvironment(environment);
    peer.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
               {QStringLiteral("write-at-exit"), account});
    ASSERT_TRUE(peer.waitForFinished(60000));
    const QByteArray errors = peer.readAllStandardError();
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(peer.exitCode(), 0) << errors.constData();
    EXPECT_EQ(peer.readAllStandardOutput().trimmed(), QByteArray("ended"));
    const SecretStore::ReadResult stored = LibsecretSecretStore().read(account);
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored.value(), std::optional<QString>(QStringLiteral("sk-at-exit")));
}

TEST(LibsecretSecretStoreTest, AnAbsentOrSilentServiceIsUnavailableWithinTheTimeLimit) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    qint64 elapsed = 0;

    // Nobody provides the Secret Service on this bus.
    EXPECT_EQ(runReadSecret(bus, 2000, &elapsed), QStringLiteral("unavailable"));

    // A provider that owns the name but never answers.
    QProcess owner;
    owner.setProcessEnvironment(bus.environment());
    owner.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), {QStringLiteral("own-secrets")});
    ASSERT_TRUE(owner.waitForReadyRead(10000));
    ASSERT_EQ(owner.readLine().trimmed(), QByteArray("ready"));
    EXPECT_EQ(runReadSecret(bus, 500, &elapsed), QStringLiteral("unavailable"));
    EXPECT_LT(elapsed, 15000);  // the 0.5 s limit, not D-Bus's 25 s default: with room for a loaded machine
    owner.kill();
    owner.waitForFinished(5000);
}

// The process exits while a write waits for a Secret Service that never answers: the exit does not
// wait for it, and the write, ending past its limit once the exit has destroyed Qt's objects and
// the application's, touches none of them (its warning would go through the destroyed logger).
TEST(LibsecretSecretStoreTest, AWriteBlockedAtTheExitTouchesNothingTheExitDestroyed) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcess owner;
    owner.setProcessEnvironment(bus.environment());
    owner.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), {QStringLiteral("own-secrets")});
    ASSERT_TRUE(owner.waitForReadyRead(10000));
    ASSERT_EQ(owner.readLine().trimmed(), QByteArray("ready"));
    QProcess peer;
    peer.setProcessEnvironment(bus.environment());
    peer.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
               {QStringLiteral("exit-while-blocked"), QStringLiteral("zumvel.test.blocked")});
    ASSERT_TRUE(peer.waitForFinished(60000));
    const QByteArray errors = peer.readAllStandardError();
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(peer.exitCode(), 0) << errors.constData();
    EXPECT_EQ(peer.readAllStandardOutput().trimmed(), QByteArray("ended"));
    ASSERT_TRUE(errors.contains("exiting\n")) << errors.constData();
    const QByteArray afterExit = errors.mid(errors.indexOf("exiting\n") + 8);
    EXPECT_FALSE(afterExit.contains("[SecretStore]")) << "logged after the exit began: " << afterExit.constData();
    owner.kill();
    owner.waitForFinished(5000);
}

// The application goes away while the keyring's unlock prompt waits for the user: with a Secret
// Service that takes Prompt.Dismiss (any but gnome-keyring, which aborts on it), the store dismisses
// its prompt, the write that waited for it is told the keyring stays locked and waits, and no
// later call brings a prompt up.
TEST(LibsecretSecretStoreTest, ClosingThePromptsDismissesTheOneUpAndBringsNoOtherUp) {
    // libsecret keeps the session bus it used first: the test's own is that only in a fresh process.
    if (TestSupport::ranInProcessOfItsOwn())
        return;
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcess service;
    service.setProcessEnvironment(bus.environment());
    service.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), {QStringLiteral("prompting-secrets")});
    ASSERT_TRUE(service.waitForReadyRead(10000));
    ASSERT_EQ(service.readLine().trimmed(), QByteArray("ready"));
    QByteArray told;
    const auto saw = [&](const QByteArray& line) {
        told += service.readAllStandardOutput();
        return told.split('\n').contains(line);
    };
    PrivateKeyringInProcess inProcess(bus);
    LibsecretSecretStore store(3000, 60000);
    QFuture<bool> write = store.inBackground<bool>([](SecretStore& secrets) {
        return secrets.write(QStringLiteral("zumvel.test.key"), QStringLiteral("sk")).hasValue();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saw("prompted"); }, 20000)) << told.constData();

    QFuture<bool> closed = store.closePrompts(5000);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return closed.isFinished() && write.isFinished(); }, 20000));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return saw("dismissed"); }, 10000)) << told.constData();
    EXPECT_TRUE(closed.result());
    EXPECT_FALSE(write.result());
    EXPECT_EQ(store.pendingAccounts(), QStringList{QStringLiteral("zumvel.test.key")});

    // Once closed, a call finds the keyring locked and asks nothing.
    QFuture<bool> later = store.inBackground<bool>([](SecretStore& secrets) {
        return secrets.write(QStringLiteral("zumvel.test.other"), QStringLiteral("s")).hasValue();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return later.isFinished(); }, 20000));
    EXPECT_FALSE(later.result());
    TestSupport::spin(300);
    told += service.readAllStandardOutput();
    EXPECT_EQ(told.count("prompted"), 1) << told.constData();
    service.kill();
    service.waitForFinished(5000);
}

TEST(InMemorySecretStoreTest, TellsFoundMissingAndUnavailableApart) {
    InMemorySecretStore store;
    EXPECT_EQ(store.read(QStringLiteral("a")).value(), std::nullopt);
    ASSERT_TRUE(store.write(QStringLiteral("a"), QStringLiteral("s")).hasValue());
    EXPECT_EQ(store.read(QStringLiteral("a")).value(), QStringLiteral("s"));
    store.setAvailable(false);
    EXPECT_FALSE(store.read(QStringLiteral("a")).hasValue());
    EXPECT_FALSE(store.remove(QStringLiteral("a")).hasValue());
    store.setAvailable(true);
    EXPECT_EQ(store.read(QStringLiteral("a")).value(), QStringLiteral("s"));
}

}  // namespace

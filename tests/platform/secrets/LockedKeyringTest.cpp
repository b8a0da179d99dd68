#include "KeyringPrompt.h"
#include "PrivateKeyring.h"
#include "TestSupport.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "platform/core/SettingsStore.h"
#include "platform/secrets/LibsecretSecretStore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

// The peer program on the keyring's private bus; what it printed.
QString runPeer(const PrivateKeyring& keyring, const QStringList& arguments) {
    QProcess peer;
    peer.setProcessEnvironment(keyring.environment());
    peer.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), arguments);
    EXPECT_TRUE(peer.waitForFinished(60000));
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

// The prompt's window may go between listing it and asking about it; Xlib's default handler
// would end the test for that.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

QList<quint64> unlockPrompts(const X11WindowInspector& desktop) {
    return desktop.managedWindowsOfClass("gcr-prompter");
}

// A keyring of its own, locked after the items are stored, with the display and keyboard that
// answer its prompt.
class LockedKeyring {
public:
    static inline const QByteArray password = "keyringpassword";
    static inline const QString probe = QStringLiteral("zumvel.test.unlock-probe");

    bool setUp(const QMap<QString, QString>& items) {
        if (!bus.isRunning() || !keyring.waitUntilReady())
            return false;
        inProcess.emplace(bus);
        XSetErrorHandler(ignoreXErrors);
        if (!desktop.isOpen() || !input.isOpen())
            return false;
        LibsecretSecretStore writer;
        for (auto item = items.cbegin(); item != items.cend(); ++item) {
            if (!writer.write(item.key(), item.value()))
                return false;
        }
        return writer.write(probe, QStringLiteral("probe")).hasValue() && keyring.lockLogin();
    }

    // Types the password into the prompt on screen, or presses its Cancel (Escape).
    bool answerPrompt(bool unlock) { return KeyringPrompt::answer(desktop, input, unlock ? password : QByteArray()); }

    // Another program (secret-tool) reads the probe: its own prompt, answered with the password.
    bool unlockByAnotherProgram() {
        keyring.startAnotherProgramsRead(SecretStore::serviceName(), probe);
        return answerPrompt(true) &&
               TestSupport::waitUntil([&] { return keyring.anotherProgramsOutput().has_value(); }, 30000);
    }

    PrivateSessionBus bus;
    PrivateKeyring keyring{bus, password};
    std::optional<PrivateKeyringInProcess> inProcess;
    X11WindowInspector desktop;
    XTestDriver input;
};

// What the keyring holds for the account, read by a store that never saw what waits ("unreadable"
// when it cannot tell).
std::optional<QString> heldNow(const QString& account) {
    const SecretStore::ReadResult read = LibsecretSecretStore().read(account);
    return read ? read.value() : std::optional<QString>(QStringLiteral("unreadable"));
}

TEST(LibsecretSecretStoreTest, ALockedKeyringAsksTheDesktopToUnlockItWithinTheTimeLimit) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QByteArray password = "keyringpassword";
    PrivateKeyring keyring(bus, password);
    ASSERT_TRUE(keyring.waitUntilReady());
    XSetErrorHandler(ignoreXErrors);
    X11WindowInspector desktop;
    XTestDriver input;
    ASSERT_TRUE(desktop.isOpen() && input.isOpen());

    const QString account = QStringLiteral("zumvel.u.u1.provider.deepseek.api_key");
    ASSERT_EQ(runPeer(keyring, {QStringLiteral("write-secret"), account, QStringLiteral("sk-locked")}),
              QStringLiteral("stored"));
    ASSERT_TRUE(keyring.lockLogin());

    // The read brings up the desktop's unlock prompt and waits for it: the user types the password.
    QProcess reader;
    reader.setProcessEnvironment(keyring.environment());
    reader.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
                 {QStringLiteral("read-secret"), account, QStringLiteral("3000"), QStringLiteral("60000")});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !unlockPrompts(desktop).isEmpty(); }, 45000))
        << "no unlock prompt appeared";
    const quint64 prompt = unlockPrompts(desktop).first();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return desktop.focusWindow() != 0 && desktop.activeWindow() == prompt; }, 10000));
    for (char c : password)
        input.key(QString(QLatin1Char(c)));
    input.key(QStringLiteral("Return"));
    ASSERT_TRUE(reader.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), QStringLiteral("found:sk-locked"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return unlockPrompts(desktop).isEmpty(); }, 10000));

    // Locked again and nobody answers within the limit: the secret is reported locked, not
    // missing, and a second read of the same run fails at once, without a second prompt.
    ASSERT_TRUE(keyring.lockLogin());
    QElapsedTimer timer;
    timer.start();
    QProcess unanswered;
    unanswered.setProcessEnvironment(keyring.environment());
    unanswered.start(
        TestSupport::helperPath(QStringLiteral("platform_test_peer")),
        {QStringLiteral("read-secret"), account, QStringLiteral("3000"), QStringLiteral("12000"), QStringLiteral("2")});
    int promptsShown = 0;
    bool shown = false;
    while (unanswered.state() != QProcess::NotRunning && timer.elapsed() < 90000) {
        const bool now = !unlockPrompts(desktop).isEmpty();
        promptsShown += now && !shown ? 1 : 0;
        shown = now;
        unanswered.waitForFinished(100);
    }
    ASSERT_EQ(unanswered.state(), QProcess::NotRunning);
    EXPECT_EQ(QString::fromUtf8(unanswered.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("locked"), QStringLiteral("locked")}));
    EXPECT_LT(timer.elapsed(), 40000);  // the 12 s limit plus the service's 3 s, with room for a loaded machine
    EXPECT_EQ(promptsShown, 1);

    // The keyring daemon came through the unanswered prompt: a later read is offered the prompt
    // again, and the password unlocks the keyring.
    QProcess later;
    later.setProcessEnvironment(keyring.environment());
    later.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
                {QStringLiteral("read-secret"), account, QStringLiteral("3000"), QStringLiteral("60000")});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !unlockPrompts(desktop).isEmpty(); }, 45000))
        << "no unlock prompt appeared";
    const quint64 again = unlockPrompts(desktop).first();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.activeWindow() == again; }, 10000));
    for (char c : password)
        input.key(QString(QLatin1Char(c)));
    input.key(QStringLiteral("Return"));
    ASSERT_TRUE(later.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(later.readAllStandardOutput()).trimmed(), QStringLiteral("found:sk-locked"));
}

// A write whose prompt was turned down waits; the keyring is then unlocked by another program at
// its own prompt. The store finds out from the Secret Service and stores it, with no call of the
// application's own.
TEST(LibsecretSecretStoreTest, AWriteThatWaitsIsStoredWhenAnotherProgramUnlocksTheKeyring) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    const QString account = QStringLiteral("zumvel.u.u1.provider.deepseek.api_key");
    LockedKeyring locked;
    ASSERT_TRUE(locked.setUp({{account, QStringLiteral("sk-old")}}));

    LibsecretSecretStore store(3000, 20000);
    QFuture<bool> write = store.inBackground<bool>(
        [account](SecretStore& secrets) { return secrets.write(account, QStringLiteral("sk-new")).hasValue(); });
    ASSERT_TRUE(locked.answerPrompt(false));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return write.isFinished(); }, 30000));
    EXPECT_FALSE(write.result());
    ASSERT_EQ(store.pendingAccounts(), QStringList{account});

    ASSERT_TRUE(locked.unlockByAnotherProgram());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return store.pendingAccounts().isEmpty(); }, 15000))
        << "the write still waits after another program unlocked the keyring";
    EXPECT_EQ(heldNow(account), std::optional<QString>(QStringLiteral("sk-new")));
}

// A removal owed and a write left waiting when the store goes (the application quits): with a
// ledger the next store still owes the removal (reads answer none, no secret kept anywhere) and
// does it once another program unlocks the keyring; the write is told as unstored until a later
// write is taken.
TEST(LibsecretSecretStoreTest, ARemovalOwedOutlivesTheStoreAndAWriteLeftUnstoredIsTold) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    const QString owed = QStringLiteral("zumvel.auth.refresh-token.v1");
    const QString key = QStringLiteral("zumvel.u.u1.provider.openai.api_key");
    LockedKeyring locked;
    ASSERT_TRUE(locked.setUp({{owed, QStringLiteral("refresh-old")}, {key, QStringLiteral("sk-old")}}));
    QTemporaryDir dir;
    SettingsStore ledger(dir.filePath(QStringLiteral("settings.json")));
    {
        LibsecretSecretStore first(3000, 20000, &ledger);
        QFuture<bool> job = first.inBackground<bool>([&](SecretStore& secrets) {
            const bool removed = secrets.remove(owed).hasValue();
            return secrets.write(key, QStringLiteral("sk-new")).hasValue() || removed;
        });
        ASSERT_TRUE(locked.answerPrompt(false));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return job.isFinished(); }, 30000));
        EXPECT_EQ(first.pendingAccounts(), (QStringList{owed, key}));
    }
    // Account names only: no secret in the settings file.
    EXPECT_EQ(ledger.value(LibsecretSecretStore::ledgerKey).toMap(),
              (QVariantMap{{owed, QStringLiteral("removal")}, {key, QStringLiteral("write")}}));

    LibsecretSecretStore next(3000, 20000, &ledger);
    EXPECT_EQ(next.pendingAccounts(), QStringList{owed});
    EXPECT_EQ(next.unstoredAccounts(), QStringList{key});
    const SecretStore::ReadResult whileOwed = next.read(owed);
    ASSERT_TRUE(whileOwed.hasValue());
    EXPECT_EQ(whileOwed.value(), std::nullopt);
    EXPECT_TRUE(unlockPrompts(locked.desktop).isEmpty());

    ASSERT_TRUE(locked.unlockByAnotherProgram());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return next.pendingAccounts().isEmpty(); }, 15000))
        << "the removal owed was not done when another program unlocked the keyring";
    EXPECT_EQ(heldNow(owed), std::nullopt);
    // The keyring holds the key saved before the unstored one: the write stays told.
    EXPECT_EQ(heldNow(key), std::optional<QString>(QStringLiteral("sk-old")));
    EXPECT_EQ(next.unstoredAccounts(), QStringList{key});
    EXPECT_EQ(ledger.value(LibsecretSecretStore::ledgerKey).toMap(), (QVariantMap{{key, QStringLiteral("write")}}));

    ASSERT_TRUE(next.write(key, QStringLiteral("sk-again")).hasValue());
    EXPECT_TRUE(next.unstoredAccounts().isEmpty());
    EXPECT_FALSE(ledger.contains(LibsecretSecretStore::ledgerKey));
}

}  // namespace

#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "platform/LibsecretSecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

// A gnome-keyring of its own on a private bus, its login keyring made with `password` and
// unlocked, and the desktop's prompter beside it on the test display.
class PrivateKeyring {
public:
    PrivateKeyring(const PrivateSessionBus& bus, const QByteArray& password) : m_bus(bus) {
        QDir(m_home.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = bus.environment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("share")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_daemon.setProcessEnvironment(m_environment);
        m_daemon.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted(10000))
            return;
        m_daemon.write(password);
        m_daemon.closeWriteChannel();
        m_connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("private-keyring"));
        // The prompter shows its windows on the test display.
        QProcessEnvironment prompter = m_environment;
        prompter.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        m_prompter.setProcessEnvironment(prompter);
        m_prompter.start(QStringLiteral("/usr/libexec/gcr-prompter"), {});
        m_prompter.waitForStarted(10000);
    }
    ~PrivateKeyring() {
        for (QProcess* process : {&m_prompter, &m_daemon}) {
            process->kill();
            process->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("private-keyring"));
    }

    bool waitUntilReady() {
        return TestSupport::waitUntil(
            [&] {
                return m_connection.isConnected() &&
                       m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) &&
                       m_connection.interface()->isServiceRegistered(
                           QStringLiteral("org.gnome.keyring.SystemPrompter"));
            },
            20000);
    }

    // Locks the login keyring, as the desktop does after a while or on the user's word.
    bool lockLogin() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return m_connection.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    // The peer program on the private bus.
    QString runPeer(const QStringList& arguments) {
        QProcess peer;
        peer.setProcessEnvironment(m_environment);
        peer.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), arguments);
        EXPECT_TRUE(peer.waitForFinished(60000));
        return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
    }
    QProcessEnvironment environment() const { return m_environment; }

private:
    const PrivateSessionBus& m_bus;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_daemon;
    QProcess m_prompter;
    QDBusConnection m_connection{QString()};
};

// The prompt's window may go between listing it and asking about it; Xlib's default handler
// would end the test for that.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

QList<quint64> unlockPrompts(const X11WindowInspector& desktop) {
    return desktop.managedWindowsOfClass("gcr-prompter");
}

TEST(LibsecretSecretStoreTest, ALockedKeyringAsksTheDesktopToUnlockItWithinTheTimeLimit) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        !QFile::exists(QStringLiteral("/usr/libexec/gcr-prompter")))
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
    ASSERT_EQ(keyring.runPeer({QStringLiteral("write-secret"), account, QStringLiteral("sk-locked")}),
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

}  // namespace

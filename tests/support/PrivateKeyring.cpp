/*
 * Starts gnome-keyring-daemon with only its secrets component on a private bus, giving it its own
 * HOME, runtime, data and config folders inside a temporary directory. The password goes to its
 * standard input for the login keyring, and the prompter starts beside it with the test's display.
 * waitUntilReady polls a named D-Bus connection until both services own their names; lockLogin and
 * the secret-tool read then act on that keyring, and the destructor kills all three processes.
 * PrivateKeyringInProcess points this process's GLib session bus at the private bus while it
 * lives, then restores the address it found.
 */
#include "PrivateKeyring.h"

#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <libsecret/secret.h>

namespace {
const QString kConnectionName = QStringLiteral("private-keyring");
const QString kPrompter = QStringLiteral("/usr/libexec/gcr-prompter");
}  // namespace

PrivateKeyring::PrivateKeyring(const PrivateSessionBus& bus, const QByteArray& password) {
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QDir(m_home.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment = bus.environment();
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("share")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    m_daemon.setProcessEnvironment(m_environment);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                            QStringLiteral("--components=secrets")});
    // A daemon that does not start within 10 s leaves the connection unconnected, so
    // waitUntilReady returns false instead of the constructor failing.
    if (!m_daemon.waitForStarted(10000))
        return;
    m_daemon.write(password);
    // Closing the channel ends the input, so the daemon reading the password with --unlock sees
    // where it stops.
    m_daemon.closeWriteChannel();
    // The destructor disconnects by this same name.
    m_connection = QDBusConnection::connectToBus(bus.address(), kConnectionName);
    // The prompter shows its windows on the test display.
    QProcessEnvironment prompter = m_environment;
    // m_environment comes from the bus's environment, which drops DISPLAY, so the test's own
    // display is put back for the prompter alone.
    prompter.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    m_prompter.setProcessEnvironment(prompter);
    m_prompter.start(kPrompter, {});
    m_prompter.waitForStarted(10000);
}

PrivateKeyring::~PrivateKeyring() {
    // The reading program and the prompter go before the daemon they talk to; each gets up to 5 s
    // to finish after the kill.
    for (QProcess* process : {&m_otherProgram, &m_prompter, &m_daemon}) {
        process->kill();
        process->waitForFinished(5000);
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool PrivateKeyring::isAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() &&
           QFile::exists(kPrompter);
}

bool PrivateKeyring::waitUntilReady() {
    return TestSupport::waitUntil(
        [&] {
            // Ready only when the connection is up and both the secret service and the prompter
            // own their names, polled for up to 20 s.
            return m_connection.isConnected() &&
                   m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) &&
                   m_connection.interface()->isServiceRegistered(QStringLiteral("org.gnome.keyring.SystemPrompter"));
        },
        20000);
}

bool PrivateKeyring::lockLogin() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    // Blocks up to 10 s; an error reply or a timeout counts as failure.
    return m_connection.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

void PrivateKeyring::startAnotherProgramsRead(const QString& service, const QString& account) {
    QProcessEnvironment environment = m_environment;
    // As for the prompter, DISPLAY is restored so that the program's own unlock prompt can appear.
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    m_otherProgram.setProcessEnvironment(environment);
    m_otherProgram.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), service,
                                                         QStringLiteral("account"), account});
    m_otherProgram.waitForStarted(10000);
}

std::optional<QByteArray> PrivateKeyring::anotherProgramsOutput() {
    // While the program is starting or running there is nothing; once it has ended, its whole
    // standard output.
    if (m_otherProgram.state() != QProcess::NotRunning)
        return std::nullopt;
    return m_otherProgram.readAllStandardOutput();
}

PrivateKeyringInProcess::PrivateKeyringInProcess(const PrivateSessionBus& bus)
    : m_previousAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
    // The address changes before the disconnect, so that libsecret's next connection uses the
    // private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    secret_service_disconnect();
    m_sharedConnection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // GLib would otherwise end the process when this bus closes under it.
    if (m_sharedConnection)
        g_dbus_connection_set_exit_on_close(m_sharedConnection, FALSE);
}

PrivateKeyringInProcess::~PrivateKeyringInProcess() {
    secret_service_disconnect();
    if (m_sharedConnection)
        g_object_unref(m_sharedConnection);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
}

#pragma once

#include "PrivateSessionBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <optional>

// A gnome-keyring of its own on a private bus, its login keyring made with `password` and
// unlocked, and the desktop's prompter beside it on the test display, where it shows the
// keyring's unlock prompt as the desktop would.
class PrivateKeyring {
public:
    PrivateKeyring(const PrivateSessionBus& bus, const QByteArray& password);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Whether the test can run here: a display, gnome-keyring-daemon and the prompter.
    static bool isAvailable();

    bool waitUntilReady();
    // The keyring daemon still runs (it has not aborted).
    bool isRunning() const { return m_daemon.state() == QProcess::Running; }
    // Locks the login keyring, as the desktop does after a while or on the user's word.
    bool lockLogin();
    // The environment of a child process that should use this keyring.
    QProcessEnvironment environment() const { return m_environment; }
    // Another program that reads the item under the two attributes (`secret-tool lookup`): with the
    // keyring locked it brings up its own unlock prompt, which the test answers. Runs until it
    // has its answer; it is ended with the keyring.
    void startAnotherProgramsRead(const QString& service, const QString& account);
    // What that program printed once it ended; empty while it runs.
    std::optional<QByteArray> anotherProgramsOutput();

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_daemon;
    QProcess m_prompter;
    QProcess m_otherProgram;
    QDBusConnection m_connection{QString()};
};

// While it lives, libsecret in this process uses the keyring on `bus` (the process's GLib
// session-bus connection is made on the first use; a test that sets this up before anything
// in the process used that connection gets the private bus).
class PrivateKeyringInProcess {
public:
    explicit PrivateKeyringInProcess(const PrivateSessionBus& bus);
    ~PrivateKeyringInProcess();
    PrivateKeyringInProcess(const PrivateKeyringInProcess&) = delete;
    PrivateKeyringInProcess& operator=(const PrivateKeyringInProcess&) = delete;

private:
    QByteArray m_previousAddress;
    // The process's shared GLib connection to the private bus, held so that it is told not to end
    // the process: GLib raises SIGTERM when a bus it connected to goes, and the test's bus goes
    // with the test while a keyring call may still hold that connection.
    struct _GDBusConnection* m_sharedConnection = nullptr;
};

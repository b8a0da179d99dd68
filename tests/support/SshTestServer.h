#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

class QProcess;

// A real sshd on a free loopback port for tests, with its own host key, one
// client key allowed for every user, and a forced command that runs each remote
// command with HOME set to a temporary folder (remoteHome()), so nothing touches
// the machine's real home folders. Also writes an ssh wrapper program that keeps
// the client's known-hosts file and configuration inside the temporary folder: the client reads
// clientConfigPath() where ssh reads the user's own configuration (empty unless a test writes it).
// Runs as the user running the tests, root or not; tests log in as "root" either way (see start()).
class SshTestServer {
public:
    SshTestServer();
    ~SshTestServer();
    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;

    // Whether sshd turns away an address whose logins failed, as OpenSSH 9.8 and later do by
    // default (PerSourcePenalties): off unless a test is about that, so that a test's refused
    // logins do not make its later connections fail. Older sshd has no such rule either way.
    enum class Penalties { off, asTheReleaseHas };
    // Starts sshd and waits until it accepts connections; false with a reason in error().
    bool start(Penalties penalties = Penalties::off);
    QString error() const { return m_error; }
    // Whether sshd opens the clients' port forwards (by default it does); set before start().
    void setForwardingAllowed(bool allowed) { m_forwardingAllowed = allowed; }

    int port() const { return m_port; }
    QString address() const;           // "127.0.0.1:<port>"
    QString clientKeyPath() const;     // private key, mode 0600
    QString sshWrapper() const;        // use as the ssh program
    QString remoteHome() const;        // HOME of remote commands
    QString knownHostsPath() const;    // the client's known-hosts file
    QString clientConfigPath() const;  // the client's configuration, read as a user's ~/.ssh/config
    QString folder() const { return m_dir.path(); }
    // Another client key named `name` in folder(), allowed like the first, protected by the
    // passphrase when one is given; its path, or empty when ssh-keygen failed.
    QString addClientKey(const QString& name, const QString& passphrase);
    // The ssh port forwards ("ssh -N") started through sshWrapper() that still run, by process id.
    QList<qint64> runningForwards() const;
    // Every ssh client started through sshWrapper() that still runs, by process id: the forwards,
    // the one-off commands, and any connection master they left behind.
    QList<qint64> runningClients() const;
    // Stops the server as a shutdown of its machine does: sshd and the sessions it serves (a
    // forward's among them) end; clients see their connections closed.
    void stop();

private:
    bool run(const QString& program, const QStringList& arguments);

    QTemporaryDir m_dir;
    QProcess* m_sshd = nullptr;
    int m_port = 0;
    QString m_error;
    bool m_forwardingAllowed = true;
};

#include "SshTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace {

bool writeText(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool writeExecutable(const QString& path, const QByteArray& content) {
    return writeText(path, content) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

SshTestServer::SshTestServer() = default;

SshTestServer::~SshTestServer() {
    if (m_sshd) {
        m_sshd->terminate();
        if (!m_sshd->waitForFinished(3000))
            m_sshd->kill();
        m_sshd->waitForFinished(3000);
        delete m_sshd;
    }
}

QString SshTestServer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}
QString SshTestServer::clientKeyPath() const {
    return m_dir.filePath(QStringLiteral("id_ed25519"));
}
QString SshTestServer::sshWrapper() const {
    return m_dir.filePath(QStringLiteral("ssh-wrapper"));
}
QString SshTestServer::remoteHome() const {
    return m_dir.filePath(QStringLiteral("remote-home"));
}
QString SshTestServer::knownHostsPath() const {
    return m_dir.filePath(QStringLiteral("known_hosts"));
}
QString SshTestServer::clientConfigPath() const {
    return m_dir.filePath(QStringLiteral("ssh_config"));
}

QString SshTestServer::addClientKey(const QString& name, const QString& passphrase) {
    const QString path = m_dir.filePath(name);
    if (!run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", passphrase, "-f", path}))
        return {};
    QFile publicKey(path + QStringLiteral(".pub"));
    QFile authorized(m_dir.filePath(QStringLiteral("authorized_keys")));
    if (!publicKey.open(QIODevice::ReadOnly) || !authorized.open(QIODevice::Append))
        return {};
    authorized.write(publicKey.readAll());
    return path;
}

QList<qint64> SshTestServer::runningForwards() const {
    QList<qint64> forwards;
    const QByteArray knownHosts = knownHostsPath().toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        // A process that has ended but is not reaped yet has no command line any more.
        if (arguments.contains("-N") &&
            std::any_of(arguments.begin(), arguments.end(),
                        [&](const QByteArray& argument) { return argument.contains(knownHosts); }))
            forwards.append(pid);
    }
    return forwards;
}

QList<qint64> SshTestServer::runningClients() const {
    QList<qint64> clients;
    const QByteArray folder = m_dir.path().toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        entry.toLongLong(&isProcess);
        if (!isProcess ||
            QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry)) != QLatin1String("/usr/bin/ssh"))
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // The wrapper names files of this folder; a master that ssh left running names its
        // control socket, which a test's configuration puts here too.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(folder))
            clients.append(entry.toLongLong());
    }
    return clients;
}

void SshTestServer::stop() {
    if (!m_sshd || m_sshd->state() == QProcess::NotRunning)
        return;
    // The sessions are sshd's children and grandchildren; each serves one client connection.
    const qint64 root = m_sshd->processId();
    QList<qint64> ended{root};
    for (qsizetype i = 0; i < ended.size(); ++i) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks, what follows its ")" does not.
            const QByteArray stat = file.readAll();
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toLongLong() == ended.at(i))
                ended.append(entry.toLongLong());
        }
    }
    for (const qint64 pid : ended)
        ::kill(pid_t(pid), SIGTERM);
    m_sshd->waitForFinished(5000);
}

bool SshTestServer::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        m_error = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

bool SshTestServer::start(Penalties penalties) {
    const QString sshd = QStandardPaths::findExecutable(QStringLiteral("sshd"), {"/usr/sbin", "/usr/bin", "/sbin"});
    if (sshd.isEmpty()) {
        m_error = QStringLiteral("no sshd (package openssh-server)");
        return false;
    }
    const QString dir = m_dir.path();
    QDir().mkpath(remoteHome());
    // sshd started by an ordinary user serves that user's logins only, and takes any other name
    // for an unknown one. The tests log in as "root", the account a cloud server has: that user's
    // sshd is shown a user database whose "root" is the user (nss_wrapper), with the remote HOME.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (::geteuid() != 0) {
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray gid = QByteArray::number(::getgid());
        if (!writeText(dir + "/passwd", "root:x:" + uid + ':' + gid + "::" + remoteHome().toUtf8() + ":/bin/sh\n") ||
            !writeText(dir + "/group", "root:x:" + gid + ":\n")) {
            m_error = QStringLiteral("cannot write the user database of sshd");
            return false;
        }
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libnss_wrapper.so"));
        environment.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), dir + "/passwd");
        environment.insert(QStringLiteral("NSS_WRAPPER_GROUP"), dir + "/group");
    }
    if (!run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_ed25519"}) ||
        !run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", clientKeyPath()}))
        return false;
    QFile::copy(clientKeyPath() + ".pub", dir + "/authorized_keys");
    QFile::setPermissions(dir + "/authorized_keys", QFile::ReadOwner | QFile::WriteOwner);

    // Remote commands run with a HOME of their own.
    if (!writeExecutable(dir + "/force-command", "#!/bin/sh\nexport HOME='" + remoteHome().toUtf8() +
                                                     "'\ncd \"$HOME\"\nexec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n") ||
        !writeText(clientConfigPath(), {}) ||
        !writeExecutable(sshWrapper(), "#!/bin/sh\nexec /usr/bin/ssh -F '" + clientConfigPath().toUtf8() +
                                           "' -o UserKnownHostsFile='" + knownHostsPath().toUtf8() +
                                           "' -o GlobalKnownHostsFile=/dev/null \"$@\"\n")) {
        m_error = QStringLiteral("cannot write the helper scripts");
        return false;
    }

    // sshd takes no port 0, so it is given a port that was free a moment ago. Another process may
    // bind that port first: sshd then ends saying so, and the start is tried on another port.
    // Only sshd's own word that it listens on the port counts: a connection could reach
    // whoever took it.
    const QString log = dir + "/sshd.log";
    // sshd prints the rule in its effective settings where it has it (OpenSSH 9.8 and later); an
    // older one would refuse the setting.
    QByteArray penaltyRule;
    if (penalties == Penalties::off) {
        QProcess settings;
        settings.start(sshd, {"-G", "-f", "/dev/null"});
        settings.waitForFinished(10000);
        if (settings.readAllStandardOutput().contains("persourcepenalties "))
            penaltyRule = "PerSourcePenalties no\n";
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        QFile config(dir + "/sshd_config");
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_ed25519\nPidFile %2/sshd.pid\n"
                                    "AuthorizedKeysFile %2/authorized_keys\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nUsePAM no\n"
                                    "StrictModes no\nAllowTcpForwarding %3\nForceCommand %2/force-command\n"
                                    // Sessions run as this machine's user, whose login shell is
                                    // bash: started by sshd, it reads that user's ~/.bashrc, which
                                    // belongs to the machine, not to the test (a version manager's
                                    // set-up there cost every command 0.7 s, and several seconds on
                                    // a loaded machine). bash skips it as a nested shell.
                                    "SetEnv SHLVL=1\n")
                         .arg(m_port)
                         .arg(dir, m_forwardingAllowed ? QStringLiteral("yes") : QStringLiteral("no"))
                         .toUtf8() +
                     penaltyRule);
        config.close();

        if (attempt == 0) {
            // sshd names the privilege-separation folder it misses.
            QProcess check;
            check.setProcessEnvironment(environment);
            check.start(sshd, {"-t", "-f", dir + "/sshd_config"});
            check.waitForFinished(10000);
            const QString checkText = QString::fromUtf8(check.readAllStandardError()).remove(QLatin1Char('\r'));
            if (checkText.contains(QStringLiteral("cannot be preloaded"))) {
                m_error = QStringLiteral("sshd needs libnss_wrapper.so (libnss-wrapper): ") + checkText;
                return false;
            }
            const QString marker = QStringLiteral("Missing privilege separation directory: ");
            if (const qsizetype at = checkText.indexOf(marker); at >= 0)
                QDir().mkpath(checkText.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).trimmed());
        }

        delete m_sshd;
        m_sshd = new QProcess();
        m_sshd->setStandardErrorFile(log);
        m_sshd->setProcessEnvironment(environment);
        m_sshd->start(sshd, {"-D", "-e", "-f", dir + "/sshd_config"});
        if (!m_sshd->waitForStarted(10000)) {
            m_error = m_sshd->errorString();
            return false;
        }
        const QByteArray listening = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(m_port).toUtf8();
        const auto logText = [&] {
            QFile file(log);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        };
        // Until sshd listens: a generous limit, for a loaded machine.
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
            if (logText().contains(listening))
                return true;
            if (m_sshd->state() == QProcess::NotRunning || m_sshd->waitForFinished(50))
                break;
        }
        m_error = QStringLiteral("sshd did not come up: ") + QString::fromUtf8(logText());
        if (m_sshd->state() == QProcess::NotRunning && logText().contains("Cannot bind any address"))
            continue;
        return false;
    }
    return false;
}

#pragma once

#include "OpenClawTestGateway.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

// One more gateway like a gateway of the test run (its configuration, token and fake model), which
// a test starts itself on free ports of its own to see what the gateway does while it starts. The
// program it runs is announced by scripts/openclaw-test-gateway.sh beside the gateways. SIGTERM
// stops it when the object goes.
class StartedOpenClawGateway {
public:
    static inline const QString nodeVariable = QStringLiteral("ZUMVEL_OPENCLAW_NODE");
    static inline const QString entryVariable = QStringLiteral("ZUMVEL_OPENCLAW_ENTRY");

    StartedOpenClawGateway() = default;
    StartedOpenClawGateway(const StartedOpenClawGateway&) = delete;
    StartedOpenClawGateway& operator=(const StartedOpenClawGateway&) = delete;
    ~StartedOpenClawGateway() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
        removeStateLocks();
    }

    // Starts it; false with the reason in `error`.
    bool start(const OpenClawTestGateway& like, QString& error) {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString node = environment.value(nodeVariable);
        const QString entry = environment.value(entryVariable);
        if (node.isEmpty() || entry.isEmpty()) {
            error = nodeVariable + QStringLiteral(" or ") + entryVariable + QStringLiteral(" is not set");
            return false;
        }
        QFile source(like.home + QStringLiteral("/.openclaw/openclaw.json"));
        if (!m_home.isValid() || !source.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read ") + source.fileName();
            return false;
        }
        QJsonObject config = QJsonDocument::fromJson(source.readAll()).object();
        m_port = freePortRun();
        if (m_port == 0) {
            error = QStringLiteral("no free loopback ports");
            return false;
        }
        QJsonObject gateway = config.value(QStringLiteral("gateway")).toObject();
        gateway.insert(QStringLiteral("port"), int(m_port));
        config.insert(QStringLiteral("gateway"), gateway);
        QJsonObject agents = config.value(QStringLiteral("agents")).toObject();
        QJsonObject defaults = agents.value(QStringLiteral("defaults")).toObject();
        defaults.insert(QStringLiteral("workspace"), m_home.filePath(QStringLiteral("work")));
        agents.insert(QStringLiteral("defaults"), defaults);
        config.insert(QStringLiteral("agents"), agents);
        config.insert(QStringLiteral("logging"),
                      QJsonObject{{QStringLiteral("file"), m_home.filePath(QStringLiteral("openclaw-gateway.log"))}});
        QDir(m_home.path()).mkpath(QStringLiteral(".openclaw"));
        QDir(m_home.path()).mkpath(QStringLiteral("work"));
        QDir(m_home.path()).mkpath(QStringLiteral("tmp"));
        QFile target(m_home.filePath(QStringLiteral(".openclaw/openclaw.json")));
        if (!target.open(QIODevice::WriteOnly) || target.write(QJsonDocument(config).toJson()) < 0) {
            error = QStringLiteral("cannot write ") + target.fileName();
            return false;
        }
        target.close();
        QProcessEnvironment gatewayEnvironment = environment;
        gatewayEnvironment.insert(QStringLiteral("HOME"), m_home.path());
        // Node's compile cache and the gateway's own temporary files go with its home.
        gatewayEnvironment.insert(QStringLiteral("TMPDIR"), m_home.filePath(QStringLiteral("tmp")));
        for (const char* name : {"OPENCLAW_DISABLE_BONJOUR", "OPENCLAW_NO_RESPAWN", "OPENCLAW_SKIP_CHANNELS",
                                 "OPENCLAW_NO_AUTO_UPDATE", "OPENCLAW_SKIP_CRON", "NO_COLOR"})
            gatewayEnvironment.insert(QLatin1String(name), QStringLiteral("1"));
        gatewayEnvironment.insert(QStringLiteral("OPENCLAW_EXEC_SHELL_SNAPSHOT"), QStringLiteral("0"));
        m_process.setProcessEnvironment(gatewayEnvironment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_home.filePath(QStringLiteral("gateway.out")));
        m_process.start(node, {entry, QStringLiteral("gateway"), QStringLiteral("--port"), QString::number(m_port)});
        if (!m_process.waitForStarted(10000)) {
            error = QStringLiteral("cannot start ") + node + QStringLiteral(": ") + m_process.errorString();
            return false;
        }
        return true;
    }

    OpenClawTestGateway gateway() const {
        return {QStringLiteral("ws://127.0.0.1:%1").arg(m_port), m_home.path(), QString()};
    }
    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // What it printed so far (its "[gateway] ready" line marks the end of its start).
    QString output() const {
        QFile file(m_home.filePath(QStringLiteral("gateway.out")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    // The gateway keeps its state's lock files in /tmp/openclaw-state-locks-<uid> whatever TMPDIR
    // says, each named by the first 8 hex digits of the SHA-256 of its database's path, and leaves
    // them at its end: they go with it.
    void removeStateLocks() {
        if (!m_home.isValid())
            return;
        const QString database =
            QFileInfo(m_home.path()).canonicalFilePath() + QStringLiteral("/.openclaw/state/openclaw.sqlite");
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
        const QDir locks(QStringLiteral("/tmp/openclaw-state-locks-%1").arg(getuid()));
        for (const QString& name : locks.entryList({QStringLiteral("*.%1.lock.sqlite").arg(hash)}, QDir::Files))
            QFile::remove(locks.filePath(name));
    }

    // A loopback port P with P+1 … P+10 free as well: the gateway derives further ports from its own.
    // It is taken below the system's range of ports handed to any listener or connection that asks
    // for one: the gateway binds it only seconds later, and a port of that range, freed meanwhile,
    // goes to the next program that asks (another test's server answered the upgrade with its own
    // page once).
    static quint16 freePortRun() {
        int lowestEphemeral = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
            bool read = false;
            const int low = bounds.value(0).toInt(&read);
            if (read && low > 2048)
                lowestEphemeral = low;
        }
        const int first = std::max(1024, lowestEphemeral - 12000);
        const int last = lowestEphemeral - 12;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = quint16(QRandomGenerator::global()->bounded(first, last));
            bool free = true;
            for (quint16 next = port; next <= port + 10 && free; ++next) {
                QTcpServer probe;
                free = probe.listen(QHostAddress::LocalHost, next);
            }
            if (free)
                return port;
        }
        return 0;
    }

    QTemporaryDir m_home;
    QProcess m_process;
    quint16 m_port = 0;
};

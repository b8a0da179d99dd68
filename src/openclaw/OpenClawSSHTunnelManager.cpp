// The manager's running tunnel: its ssh process on the worker thread, its start and stop, and the
// preparation that reuses or replaces it.
#include "openclaw/OpenClawSSHTunnelManager.h"

#include "openclaw/OpenClawSSHSteps.h"
#include "platform/core/AppLog.h"
#include "platform/core/OpenFileLimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include <signal.h>

using namespace OpenClawSSHSteps;

namespace {

constexpr QStringView kTag = u"OpenClaw";
constexpr int kForwardWaitMs = 8000;
constexpr int kSettleMs = 350;
constexpr int kPollMs = 60;
constexpr int kStopGraceMs = 1500;  // how long an ssh told to end may take before it is killed

}  // namespace

// One tunnel process. `ended` is set on the worker thread when ssh exits; `pid` once it runs, so
// that any thread can send it terminate without waiting for the worker.
struct OpenClawSSHTunnelManager::Tunnel {
    QProcess* process = nullptr;
    std::atomic<bool> ended{false};
    std::atomic<qint64> pid{0};
    QString gatewayAddress;  // the forward's local end, "ws://127.0.0.1:<port>"
    int remotePort = 0;
    QByteArray partialErrorLine;  // the worker's: ssh's error output after its last line break
};

OpenClawSSHTunnelManager::OpenClawSSHTunnelManager(QObject* parent) : QObject(parent) {
    m_worker = new QThread();
    m_worker->setObjectName(QStringLiteral("openclaw-ssh-tunnel"));
    m_processHost = new QObject();
    m_processHost->moveToThread(m_worker);
    m_worker->start();
}

// Counts a preparation as running (or queued) for the manager's destructor, which waits for none
// to be left.
class OpenClawSSHTunnelManager::PreparationScope {
public:
    explicit PreparationScope(OpenClawSSHTunnelManager& manager) : m_manager(manager) {
        QMutexLocker lock(&m_manager.m_preparationsMutex);
        ++m_manager.m_preparationsRunning;
    }
    ~PreparationScope() {
        QMutexLocker lock(&m_manager.m_preparationsMutex);
        if (--m_manager.m_preparationsRunning == 0) {
            m_manager.m_preparationsEnded.wakeAll();
            // The last preparation of a released manager takes it along (its destructor waits
            // for this lock, and then for nothing).
            if (m_manager.m_deleteWhenIdle)
                m_manager.deleteLater();
        }
    }
    PreparationScope(const PreparationScope&) = delete;
    PreparationScope& operator=(const PreparationScope&) = delete;

private:
    OpenClawSSHTunnelManager& m_manager;
};

OpenClawSSHTunnelManager::~OpenClawSSHTunnelManager() {
    // A preparation still running on a worker ends at its next step (its ssh command is
    // killed); nothing below may go while it still uses the manager.
    m_closing = true;
    {
        QMutexLocker lock(&m_preparationsMutex);
        while (m_preparationsRunning > 0)
            m_preparationsEnded.wait(&m_preparationsMutex);
    }
    stopTunnel();
    // The handlers of the tunnel processes use this manager: cut them off first. This waits only
    // for a handler the worker may be running now, never for a process.
    QMetaObject::invokeMethod(
        m_processHost,
        [host = m_processHost] {
            for (QProcess* process : host->findChildren<QProcess*>())
                process->disconnect();
        },
        Qt::BlockingQueuedConnection);
    // An ssh that ignores terminate is killed after a while. The worker does that wait on its
    // own and then ends; the caller (often the GUI thread) does not wait for it.
    QThread* worker = m_worker;
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QMetaObject::invokeMethod(m_processHost, [host = m_processHost, worker] {
        for (QProcess* process : host->findChildren<QProcess*>()) {
            process->terminate();
            if (!process->waitForFinished(2000))
                process->kill();
            process->waitForFinished(2000);
        }
        delete host;
        worker->quit();
    });
}

void OpenClawSSHTunnelManager::release() {
    m_closing = true;
    stopTunnel();
    {
        QMutexLocker lock(&m_preparationsMutex);
        if (m_preparationsRunning > 0) {
            m_deleteWhenIdle = true;
            return;
        }
    }
    delete this;
}

OpenClawSSHTunnelManager& OpenClawSSHTunnelManager::shared() {
    static OpenClawSSHTunnelManager* manager = new OpenClawSSHTunnelManager(QCoreApplication::instance());
    return *manager;
}

bool OpenClawSSHTunnelManager::isTunnelRunning() const {
    QMutexLocker lock(&m_mutex);
    return m_activeTunnel && !m_activeTunnel->ended;
}

QString OpenClawSSHTunnelManager::collectedErrorText() const {
    QMutexLocker lock(&m_mutex);
    return decodeTrimmed(m_activeErrorBuffer);
}

OpenClawSSHTunnelManager::WaitResult OpenClawSSHTunnelManager::waitForLocalPort(int port,
                                                                                const std::shared_ptr<Tunnel>& tunnel,
                                                                                int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs && !m_closing) {
        if (isLocalPortOpen(port))
            return WaitResult::ready;
        if (tunnel->ended)
            return WaitResult::exited;
        QThread::msleep(kPollMs);
    }
    if (isLocalPortOpen(port))
        return WaitResult::ready;
    return tunnel->ended ? WaitResult::exited : WaitResult::timedOut;
}

void OpenClawSSHTunnelManager::onTunnelFinished(const std::shared_ptr<Tunnel>& tunnel) {
    QString errorText;
    {
        QMutexLocker lock(&m_mutex);
        const QByteArray rest = tunnel->process->readAllStandardError();
        if (m_errorSink == tunnel) {
            m_activeErrorBuffer += rest;
            errorText = decodeTrimmed(m_activeErrorBuffer);
        }
        tunnel->ended = true;
        if (m_activeTunnel != tunnel)
            return;
        // The buffer, the remote configuration and its port stay for the error report.
        m_activeTunnel.reset();
        m_activeTarget.reset();
        m_activeLocalPort.reset();
    }
    const QProcess& process = *tunnel->process;
    const QString how = process.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("killed")
                            : QStringLiteral("exit code %1").arg(process.exitCode());
    AppLog::warning(kTag, QStringLiteral("SSH tunnel ended (%1): %2")
                              .arg(how, errorText.isEmpty() ? QStringLiteral("ssh said nothing") : errorText));
    // This runs on the worker; those who listen are GUI objects, and hear it on the manager's
    // own thread. A manager deleted meanwhile drops the call (the destructor cuts this handler off
    // before the object goes).
    QMetaObject::invokeMethod(
        this, [this, errorText] { Q_EMIT tunnelEnded(errorText); }, Qt::QueuedConnection);
}

void OpenClawSSHTunnelManager::noteForwardRefusals(Tunnel& tunnel, const QByteArray& chunk) {
    tunnel.partialErrorLine += chunk;
    const qsizetype end = tunnel.partialErrorLine.lastIndexOf('\n');
    if (end < 0)
        return;
    const QByteArray lines = tunnel.partialErrorLine.left(end);
    tunnel.partialErrorLine.remove(0, end + 1);
    for (const QByteArray& line : lines.split('\n')) {
        const QString text = decodeTrimmed(line);
        const QString refusal = forwardRefusal(text);
        if (refusal.isEmpty())
            continue;
        AppLog::warning(kTag,
                        QStringLiteral("SSH forward to remote port %1 refused: %2").arg(tunnel.remotePort).arg(text));
        QMetaObject::invokeMethod(
            this,
            [this, address = tunnel.gatewayAddress, port = tunnel.remotePort, refusal] {
                Q_EMIT forwardRefused(address, port, refusal);
            },
            Qt::QueuedConnection);
    }
}

Expected<QString, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::startTunnel(
    const TunnelTarget& target, int remotePort) {
    if (m_closing)
        return unexpected(TunnelError::launchFailed(kConnectionNotEstablished));
    const auto localPort = allocateLocalPort();
    if (!localPort)
        return unexpected(localPort.error());
    const auto arguments = sshTunnelArguments(target, localPort.value(), remotePort);
    if (!arguments)
        return unexpected(arguments.error());

    auto tunnel = std::make_shared<Tunnel>();
    tunnel->gatewayAddress = QStringLiteral("ws://127.0.0.1:%1").arg(localPort.value());
    tunnel->remotePort = remotePort;
    {
        QMutexLocker lock(&m_mutex);
        m_activeErrorBuffer.clear();
        m_errorSink = tunnel;
    }
    QString launchError;
    QMetaObject::invokeMethod(
        m_processHost,
        [&, tunnel] {
            auto* process = new QProcess(m_processHost);
            tunnel->process = process;
            process->setStandardInputFile(QProcess::nullDevice());
            process->setStandardOutputFile(QProcess::nullDevice());
            // A kill of the application must not leave the forward running on its own, holding
            // its port. Started here, on the manager's own thread, which lives until the
            // manager's teardown has ended the tunnel.
            OpenFileLimit::startWithOriginalLimitsEndingWithParent(*process);
            connect(process, &QProcess::readyReadStandardError, process, [this, tunnel] {
                const QByteArray chunk = tunnel->process->readAllStandardError();
                {
                    QMutexLocker lock(&m_mutex);
                    if (m_errorSink == tunnel)
                        m_activeErrorBuffer += chunk;
                }
                noteForwardRefusals(*tunnel, chunk);
            });
            connect(process, &QProcess::finished, process, [this, tunnel] {
                onTunnelFinished(tunnel);
                tunnel->process->deleteLater();
            });
            connect(process, &QProcess::errorOccurred, process, [tunnel](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    tunnel->ended = true;
            });
            process->start(sshProgram(), arguments.value());
            if (!process->waitForStarted(-1)) {
                launchError = process->errorString();
                tunnel->ended = true;
                process->deleteLater();
            } else {
                tunnel->pid = process->processId();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!launchError.isEmpty() || tunnel->ended) {
        if (launchError.isEmpty())
            launchError = kConnectionNotEstablished;
        return unexpected(TunnelError::launchFailed(launchError));
    }

    QThread::msleep(kSettleMs);
    {
        QMutexLocker lock(&m_mutex);
        if (tunnel->ended) {
            const QString text = decodeTrimmed(m_activeErrorBuffer);
            return unexpected(TunnelError::launchFailed(text.isEmpty() ? kConnectionNotEstablished : text));
        }
        m_activeTunnel = tunnel;
        m_activeTarget = target;
        m_activeLocalPort = localPort.value();
        m_activeRemoteGatewayPort = remotePort;
    }

    switch (waitForLocalPort(localPort.value(), tunnel, kForwardWaitMs)) {
        case WaitResult::ready:
            AppLog::info(kTag, QStringLiteral("SSH tunnel ready: ws://127.0.0.1:%1 -> %2@%3:%4")
                                   .arg(localPort.value())
                                   .arg(target.sshUsername, target.serverAddress)
                                   .arg(remotePort));
            return QStringLiteral("ws://127.0.0.1:%1").arg(localPort.value());
        case WaitResult::exited: {
            // Let the worker deliver the last of ssh's error output.
            QMetaObject::invokeMethod(
                m_processHost, [] {}, Qt::BlockingQueuedConnection);
            const QString text = collectedErrorText();
            stopTunnel();
            return unexpected(TunnelError::launchFailed(text.isEmpty() ? kConnectionNotEstablished : text));
        }
        case WaitResult::timedOut: {
            const QString text = collectedErrorText();
            stopTunnel();
            return unexpected(TunnelError::launchFailed(
                text.isEmpty() ? QStringLiteral("SSH 隧道已启动，但本地转发端口未及时就绪。") : text));
        }
    }
    return unexpected(TunnelError::launchFailed(kConnectionNotEstablished));
}

void OpenClawSSHTunnelManager::stopTunnel() {
    std::shared_ptr<Tunnel> tunnel;
    {
        QMutexLocker lock(&m_mutex);
        tunnel = std::exchange(m_activeTunnel, nullptr);
        m_errorSink.reset();
        m_activeTarget.reset();
        m_activeLocalPort.reset();
        m_activeErrorBuffer.clear();
        m_activeRemoteGatewayJSON.reset();
        m_activeRemoteGatewayPort.reset();
    }
    if (!tunnel || tunnel->ended)
        return;
    // Sent from the calling thread rather than queued to the worker: at quit the application
    // ends right after this call, before the worker could run anything (the child's parent-death
    // signal ends it then).
    if (const qint64 pid = tunnel->pid.load(); pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    // An ssh that ignores terminate would hold its port for as long as the application runs, one
    // more with each tunnel replaced: it is killed after a short grace. The process object lives
    // on the worker, which deletes it once it has ended, and the timer with it.
    QMetaObject::invokeMethod(m_processHost, [tunnel] {
        if (!tunnel->ended)
            QTimer::singleShot(kStopGraceMs, tunnel->process, [process = tunnel->process] { process->kill(); });
    });
}

Expected<OpenClawSSHTunnelManager::ResolvedGatewayInfo, OpenClawSSHTunnelManager::TunnelError>
OpenClawSSHTunnelManager::resolveCloudGateway(const QString& serverAddress, const QString& sshUsername,
                                              const QString& sshPrivateKeyPath) {
    const PreparationScope running(*this);
    const QString server = normalizeServerAddress(serverAddress);
    const QString user = sshUsername.trimmed();
    const QString keyPath = sshPrivateKeyPath.trimmed();
    if (server.isEmpty())
        return unexpected(TunnelError{TunnelError::Kind::incompleteConfiguration, {}});
    if (const auto checked = ensurePrivateKeyPermissions(keyPath); !checked)
        return unexpected(checked.error());
    const QStringList candidates = candidateUsernames(user);

    QMutexLocker preparation(&m_preparationMutex);
    {
        QMutexLocker lock(&m_mutex);
        if (m_activeTarget && m_activeTarget->serverAddress == server && m_activeTarget->sshPrivateKeyPath == keyPath &&
            candidates.contains(m_activeTarget->sshUsername) && m_activeTunnel && !m_activeTunnel->ended &&
            m_activeLocalPort) {
            AppLog::info(kTag, QStringLiteral("SSH tunnel reusing local ws://127.0.0.1:%1 for %2@%3")
                                   .arg(*m_activeLocalPort)
                                   .arg(m_activeTarget->sshUsername, server));
            return ResolvedGatewayInfo{QStringLiteral("ws://127.0.0.1:%1").arg(*m_activeLocalPort), server,
                                       m_activeTarget->sshUsername, m_activeRemoteGatewayJSON};
        }
    }
    stopTunnel();

    Refusals refusals(server, user, keyPath);
    for (const QString& candidate : candidates) {
        if (m_closing)
            break;
        const TunnelTarget target{server, candidate, keyPath};
        const auto probed = probeRemoteGatewayConfig(target, &m_closing);
        Expected<QString, TunnelError> started =
            probed ? startTunnel(target, remoteGatewayPort(probed.value())) : unexpected(probed.error());
        if (started) {
            {
                QMutexLocker lock(&m_mutex);
                m_activeRemoteGatewayJSON = probed.value();
            }
            if (candidate != user)
                AppLog::info(kTag, QStringLiteral("SSH auto-selected username '%1' for %2").arg(candidate, server));
            return ResolvedGatewayInfo{started.value(), server, candidate, probed.value()};
        }
        const TunnelError error = explainChangedHostKey(started.error(), server);
        if (error.kind != TunnelError::Kind::launchFailed || !isAuthenticationFailure(error.payload))
            return unexpected(refusals.endedBy(error));
        refusals.add(candidate, error);
    }
    return unexpected(refusals.report());
}

QFuture<Expected<OpenClawSSHTunnelManager::ResolvedGatewayInfo, OpenClawSSHTunnelManager::TunnelError>>
OpenClawSSHTunnelManager::resolveCloudGatewayAsync(const QString& serverAddress, const QString& sshUsername,
                                                   const QString& sshPrivateKeyPath, QThreadPool* pool) {
    // Counted here, on the caller's thread: the task may wait in the pool's queue for a while,
    // and the destructor must not miss it. The task releases it when it is deleted.
    auto queued = std::make_shared<PreparationScope>(*this);
    return QtConcurrent::run(
        pool ? pool : QThreadPool::globalInstance(),
        [this, queued, serverAddress, sshUsername, sshPrivateKeyPath]() -> Expected<ResolvedGatewayInfo, TunnelError> {
            if (m_closing)
                return unexpected(TunnelError::launchFailed(kConnectionNotEstablished));
            return resolveCloudGateway(serverAddress, sshUsername, sshPrivateKeyPath);
        });
}

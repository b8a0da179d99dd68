#pragma once

#include "platform/core/Expected.h"

#include <QFuture>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LocalizationManager;
class QThread;
class QThreadPool;

// Reaches a gateway that listens only on a cloud server's loopback interface:
// finds a user name that can log in, reads the gateway's configuration over ssh,
// and keeps one local port forward ("ssh -N -L") running for it.
//
// resolveCloudGateway() and autoMatchSSHUsername() block while ssh runs: call them
// off the GUI thread (resolveCloudGatewayAsync() does so). stopTunnel() may be called
// from any thread. The tunnel's ssh process lives on a worker thread of the manager;
// its state is guarded by a mutex.
class OpenClawSSHTunnelManager : public QObject {
    Q_OBJECT

public:
    struct TunnelError {
        enum class Kind {
            launchFailed,
            privateKeyMissing,
            privateKeyPermissionsTooOpen,
            incompleteConfiguration,
            noLocalPort,
            passphraseProtectedKey,
            hostKeyChanged
        };
        Kind kind = Kind::launchFailed;
        // The text of launchFailed, the key path of the two key cases, ssh's refusal of a key that
        // needs a passphrase, the command that clears a changed host key.
        QString payload;

        // The text the user sees: in the interface language of `texts`; without them, in Chinese.
        // ssh's own words stay as ssh wrote them.
        QString description() const;
        QString description(const LocalizationManager& texts) const;
        static TunnelError launchFailed(const QString& text) { return {Kind::launchFailed, text}; }
        friend bool operator==(const TunnelError&, const TunnelError&) = default;

    private:
        QString describe(const std::function<QString(const QString&)>& text) const;
    };

    struct TunnelTarget {
        QString serverAddress;  // normalised: no scheme, no user part, no trailing "/"
        QString sshUsername;
        QString sshPrivateKeyPath;  // empty: ssh's own default identities
        friend bool operator==(const TunnelTarget&, const TunnelTarget&) = default;
    };

    struct ResolvedGatewayInfo {
        QString gatewayAddress;  // "ws://127.0.0.1:<local port>"
        QString serverAddress;
        QString sshUsername;
        std::optional<QJsonObject> remoteGatewayJSON;
    };

    enum class WaitResult { ready, exited, timedOut };

    explicit OpenClawSSHTunnelManager(QObject* parent = nullptr);
    // Stops a tunnel that still runs (terminate now; an ssh that ignores it is killed a little
    // later by the manager's worker, which the destructor does not wait for). Waits for a
    // preparation that still runs or waits in its pool (see release()).
    ~OpenClawSSHTunnelManager() override;

    // Lets the manager go without waiting, in place of deleting it: a preparation still
    // running or queued is cancelled (its ssh command killed, or failed at its start) and the
    // manager is deleted on its own thread once none is left; at once when none runs. Returns
    // at once either way.
    void release();

    // The manager of the conversation, created on first use.
    static OpenClawSSHTunnelManager& shared();

    // Prepares the cloud gateway: reuses the running tunnel when it fits,
    // otherwise replaces it. Blocks.
    Expected<ResolvedGatewayInfo, TunnelError> resolveCloudGateway(const QString& serverAddress,
                                                                   const QString& sshUsername,
                                                                   const QString& sshPrivateKeyPath);
    // resolveCloudGateway() on a thread of `pool` (the global one unless given). The preparation
    // counts from this call on, so a manager let go while the task still waits in the pool's
    // queue waits for it too; a task that starts only once the manager is closing fails at once.
    QFuture<Expected<ResolvedGatewayInfo, TunnelError>> resolveCloudGatewayAsync(const QString& serverAddress,
                                                                                 const QString& sshUsername,
                                                                                 const QString& sshPrivateKeyPath,
                                                                                 QThreadPool* pool = nullptr);
    // The first candidate user name that can log in. Starts no tunnel. Blocks.
    static Expected<QString, TunnelError> autoMatchSSHUsername(const QString& serverAddress, const QString& sshUsername,
                                                               const QString& sshPrivateKeyPath);
    // Stops and forgets the tunnel: sends its ssh terminate, without waiting for it to end, and
    // kills it after a short grace if it is still there; safe when none runs.
    void stopTunnel();

    bool isTunnelRunning() const;
    // What the last tunnel's ssh wrote to its error output, trimmed; kept after it ended.
    QString tunnelErrorText() const { return collectedErrorText(); }

    // The ssh program; "/usr/bin/ssh" unless replaced (tests point it elsewhere).
    static QString sshProgram();
    static void setSSHProgram(const QString& program);
    // How long a one-off ssh command (login test, configuration probe) may run before it is
    // killed and reported as a connection that could not be established; tests shorten it.
    static constexpr int defaultCommandTimeLimitMs = 30000;
    static int commandTimeLimitMs();
    static void setCommandTimeLimitMs(int milliseconds);

    // The steps, exposed for tests.
    static QString normalizeServerAddress(const QString& address);
    static Expected<void, TunnelError> ensurePrivateKeyPermissions(const QString& path);
    static QStringList candidateUsernames(const QString& entered);
    // ssh reads the user's configuration after its command line and keeps the first value it
    // obtains: what these set holds whatever that configuration says, and the rest of it (host
    // aliases, keys, proxies, ports) goes on applying.
    static Expected<QStringList, TunnelError> sshCommandArguments(const TunnelTarget& target, const QString& command);
    static Expected<QStringList, TunnelError> sshTunnelArguments(const TunnelTarget& target, int localPort,
                                                                 int remotePort);
    static Expected<void, TunnelError> verifySSHLogin(const TunnelTarget& target);
    static bool isAuthenticationFailure(const QString& text);
    static bool isConnectionFailure(const QString& text);
    // ssh's words for a forwarded connection the server could not open (nothing listens on the
    // remote port, or the server allows no forwarding), from "open failed" on; empty for any
    // other line of its error output.
    static QString forwardRefusal(const QString& line);
    // `cancelled`, when given and set, ends the probe's ssh command at once.
    static Expected<std::optional<QJsonObject>, TunnelError> probeRemoteGatewayConfig(
        const TunnelTarget& target, const std::atomic<bool>* cancelled = nullptr);
    static int remoteGatewayPort(const std::optional<QJsonObject>& config);
    static Expected<int, TunnelError> allocateLocalPort();
    static bool isLocalPortOpen(int port);
    static QString remoteProbeScript();

Q_SIGNALS:
    // The tunnel's ssh process ended by itself (not through stopTunnel()). Emitted on the
    // manager's own thread, after isTunnelRunning() has turned false.
    void tunnelEnded(const QString& errorText);
    // The tunnel (its local end `gatewayAddress`) accepted a connection that the server could not
    // pass on to `remotePort`: no gateway listens there, or the server allows no forwarding.
    // ssh closes that connection right after. Emitted on the manager's own thread.
    void forwardRefused(const QString& gatewayAddress, int remotePort, const QString& refusal);

private:
    struct Tunnel;
    class PreparationScope;

    Expected<QString, TunnelError> startTunnel(const TunnelTarget& target, int remotePort);
    WaitResult waitForLocalPort(int port, const std::shared_ptr<Tunnel>& tunnel, int limitMs);
    QString collectedErrorText() const;
    void onTunnelFinished(const std::shared_ptr<Tunnel>& tunnel);
    // On the worker: tells of the forward refusals in a new piece of the tunnel's error output.
    void noteForwardRefusals(Tunnel& tunnel, const QByteArray& chunk);

    QThread* m_worker = nullptr;
    QObject* m_processHost = nullptr;  // lives on m_worker; parent of the tunnel processes

    // Held for a whole preparation: preparations that overlap (a send and a
    // settings change, say) run one after the other, so the later one finds and
    // reuses the tunnel the earlier one started instead of replacing it.
    QMutex m_preparationMutex;

    // A preparation runs on a worker thread while its caller may let the manager go (a quit, the
    // end of a test): the destructor sets `m_closing`, which ends the preparation's ssh commands
    // and waits, and then waits until no preparation is left running or queued.
    std::atomic<bool> m_closing{false};
    QMutex m_preparationsMutex;
    QWaitCondition m_preparationsEnded;
    int m_preparationsRunning = 0;  // guarded by m_preparationsMutex
    bool m_deleteWhenIdle = false;  // guarded by m_preparationsMutex; set by release()

    mutable QMutex m_mutex;  // guards everything below
    std::shared_ptr<Tunnel> m_activeTunnel;
    std::shared_ptr<Tunnel> m_errorSink;  // the tunnel whose ssh error output is being collected
    std::optional<TunnelTarget> m_activeTarget;
    std::optional<int> m_activeLocalPort;
    QByteArray m_activeErrorBuffer;
    std::optional<QJsonObject> m_activeRemoteGatewayJSON;
    std::optional<int> m_activeRemoteGatewayPort;
};

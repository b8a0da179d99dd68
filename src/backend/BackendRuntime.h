#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendError.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <memory>
#include <optional>

class BackendStart;
class BackendChildWatch;

// Decides where the local backend's chat endpoint is and, when the backend
// executable ships beside the application, starts it on the first free
// loopback port that passes a health probe, and stops it at quit. It owns that
// child. GUI thread only.
//
// The managed child gets a random token in "ZUMVEL_BACKEND_TOKEN" and requires
// it on every chat request; the endpoint handed out carries that token.
class BackendRuntime : public QObject {
    Q_OBJECT

public:
    enum class ModeKind { bundledExecutable, externalChatURL, fallback };
    struct RuntimeMode {
        ModeKind kind = ModeKind::fallback;
        QString executable;  // bundledExecutable
        QUrl chatURL;        // externalChatURL
    };

    struct Options {
        // Tried in order; 0 lets the child bind a port the system picks, and report it.
        QList<quint16> candidatePorts = defaultCandidatePorts();
        // Where the bundled executable is looked for; empty: the application's folder.
        QString resourceDirectory;
        // The environment read for the two overrides; empty: the process's own, read afresh each time.
        std::optional<QProcessEnvironment> environment;
        int healthWaitLimitMs = 10000;
    };

    using EndpointResult = Expected<BackendClient::Endpoint, BackendError>;

    static QUrl fallbackChatURL();                  // "http://127.0.0.1:8000/chat"
    static QList<quint16> defaultCandidatePorts();  // 8765 … 8784

    explicit BackendRuntime(QObject* parent = nullptr);
    explicit BackendRuntime(Options options, QObject* parent = nullptr);
    ~BackendRuntime() override;

    // The one instance, created on first use with nothing started.
    static BackendRuntime& shared();

    // Begins a start in the background when the bundled executable exists and
    // nothing runs or starts yet; returns at once.
    void startIfNeeded();
    bool isStarting() const;
    // Where chat requests go (waiting for a start in progress, or starting one).
    QCoro::Task<EndpointResult> resolveChatURL();
    // Cancels a start, terminates the child and forgets it.
    void stop();

    RuntimeMode resolveMode() const;
    std::optional<QString> locateBundledExecutable() const;

    // The health probe: GET "<base>/health" within 1 s, healthy only for a 2xx
    // status with a JSON object whose "ok" is true.
    static QCoro::Task<bool> checkHealth(QUrl baseURL);

    // How many managed children have ended by themselves. A request reads it before it goes out,
    // to ask managedChildEndedSince() when it loses its connection.
    quint64 managedExitCount() const { return m_managedExits; }
    // Whether a managed child has ended since the count was read. The child's connections close
    // before its end is reported, so a child still running is given a moment to be seen ending.
    QCoro::Task<bool> managedChildEndedSince(quint64 count);

    // The child that passed the probe, if any.
    QProcess* managedProcess() const { return m_managedProcess; }
    std::optional<QUrl> managedChatURL() const { return m_managedChatURL; }

private:
    QProcessEnvironment environment() const;
    QProcessEnvironment childEnvironment(const QString& token) const;
    std::shared_ptr<BackendStart> beginStart(bool logOutcome);
    QCoro::Task<void> runStart(std::shared_ptr<BackendStart> start, bool logOutcome);
    QCoro::Task<EndpointResult> launchBundledBackend(std::shared_ptr<BackendStart> start);
    // Whether the child answers its health probe within limitMs; none when the start was cancelled
    // or the child is gone.
    static QCoro::Task<std::optional<bool>> waitForHealth(QProcess* child, BackendChildWatch* watch,
                                                          std::shared_ptr<BackendStart> start, int limitMs);
    void adopt(QProcess* child, const QUrl& chatURL, const QString& token);
    static void dismiss(QProcess* child);

    Options m_options;
    std::shared_ptr<BackendStart> m_startupTask;
    QPointer<QProcess> m_managedProcess;
    std::optional<QUrl> m_managedChatURL;
    QString m_managedToken;
    quint64 m_managedExits = 0;
};

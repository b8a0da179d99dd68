// The OpenClaw road: pointing the shared client at the local or the cloud gateway (the cloud
// one through the SSH tunnel manager), and carrying one send through an agent run.
#include "conversation/PanelState.h"

#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "openclaw/OpenClawClient.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "platform/core/AppLog.h"
#include "platform/core/SignalOrTimeout.h"

#include <QPointer>

#include <QCoro/QCoroFuture>

namespace {

constexpr QStringView kTag = u"PanelState";
const QString kCloudFailed = QStringLiteral("云端 OpenClaw 连接失败：");

using State = OpenClawClient::ConnectionState;
using TunnelResult = Expected<OpenClawSSHTunnelManager::ResolvedGatewayInfo, OpenClawSSHTunnelManager::TunnelError>;

bool isSelectedAgent(const AppConfigStore& store, const QString& agentID) {
    if (!OpenClawAgent::isAgentID(store.selectedChatTargetID()))
        return false;
    const std::optional<OpenClawAgent> agent = store.selectedOpenClawAgent();
    return agent && agent->id == agentID;
}

}  // namespace

bool PanelState::prepareOpenClawConnection(bool connect) {
    AppConfigStore& config = m_services.appConfigStore;
    if (!OpenClawAgent::isAgentID(config.selectedChatTargetID()))
        return false;
    if (isOpenClawBusy())
        return true;
    const std::optional<OpenClawAgent> agent = config.selectedOpenClawAgent();
    if (agent && agent->id == OpenClawAgent::cloudID) {
        QPointer<PanelState> self(this);
        const QString agentID = agent->id;
        QMetaObject::invokeMethod(
            this,
            [self, agentID, connect] {
                if (self)
                    self->prepareCloudGateway(agentID, connect);
            },
            Qt::QueuedConnection);
        return true;
    }
    stopTunnelWhenAbortsAnswered();
    return applyLocalGateway(config.selectedAgentGatewayAddress().value_or(QString()), std::nullopt, std::nullopt,
                             connect);
}

QCoro::Task<bool> PanelState::prepareOpenClawConnectionForSend(QString agentID, bool connect) {
    AppConfigStore& config = m_services.appConfigStore;
    if (!OpenClawAgent::isAgentID(agentID))
        co_return false;
    if (hasActiveOpenClawRun())
        co_return true;
    if (agentID == OpenClawAgent::cloudID) {
        auto prepare = prepareCloudGateway(agentID, connect, true);
        co_return co_await std::move(prepare);
    }
    stopTunnelWhenAbortsAnswered();
    co_return applyLocalGateway(config.selectedAgentGatewayAddress().value_or(QString()), std::nullopt, std::nullopt,
                                connect);
}

void PanelState::followPickedAgentWhenFree() {
    if (isOpenClawBusy() || !m_services.tunnelManager.isTunnelRunning())
        return;
    const std::optional<OpenClawAgent> agent = m_services.appConfigStore.selectedOpenClawAgent();
    if (!OpenClawAgent::isAgentID(m_services.appConfigStore.selectedChatTargetID()) || !agent ||
        agent->id == OpenClawAgent::cloudID)
        return;
    AppLog::info(kTag, QStringLiteral("the cloud tunnel is no longer used: the connection follows the picked agent"));
    prepareOpenClawConnection(true);
}

void PanelState::stopOpenClawTunnel() {
    m_services.tunnelManager.stopTunnel();
}

QCoro::Task<void> PanelState::settleOpenClawStop() {
    return m_services.openClawClient.closingSocketsAnswered();
}

QCoro::Task<void> PanelState::stopTunnelWhenAbortsAnswered() {
    QPointer<PanelState> self(this);
    if (!m_services.tunnelManager.isTunnelRunning())
        co_return;
    auto answered = m_services.openClawClient.closingSocketsAnswered();
    co_await std::move(answered);
    if (!self || isSelectedAgent(m_services.appConfigStore, OpenClawAgent::cloudID))
        co_return;
    m_services.tunnelManager.stopTunnel();
}

void PanelState::failConnectionAtForwardRefusal(const QString& gatewayAddress, int remotePort,
                                                const QString& refusal) {
    OpenClawClient& client = m_services.openClawClient;
    // A connection that got through before is the gateway's; one of another tunnel is no matter.
    if (client.connectionState().is(State::Kind::connected) ||
        client.configuredGatewayAddress().trimmed() != gatewayAddress)
        return;
    client.failConnection(
        kCloudFailed + interfaceText(QStringLiteral("openclaw.error.forwardRefused")).arg(remotePort).arg(refusal));
}

bool PanelState::applyLocalGateway(const QString& address, const std::optional<QJsonObject>& gatewayJSON,
                                   const std::optional<QString>& authCacheKey, bool connect) {
    OpenClawClient& client = m_services.openClawClient;
    const bool sameAddress = client.configuredGatewayAddress().trimmed() == address;
    const auto applied = client.setActiveGateway(address, gatewayJSON, authCacheKey);
    if (!applied) {
        client.tearDownQuietly();
        AppLog::error(kTag, QStringLiteral("OpenClaw gateway override rejected: ") +
                                OpenClawGatewayAddress::description(applied.error()));
        return false;
    }
    const State state = client.connectionState();
    if (!sameAddress && (state.is(State::Kind::connecting) || state.is(State::Kind::connected)))
        client.tearDownQuietly();
    if (connect && !address.isEmpty()) {
        client.refreshGatewayConfiguration();
        switch (client.connectionState().kind) {
            case State::Kind::disconnected:
            case State::Kind::error:
                client.connect();
                break;
            case State::Kind::connecting:
                break;
            case State::Kind::connected:
                // Probing reconnects by itself when the client holds no socket.
                client.probeConnection();
                break;
        }
    }
    return true;
}

QCoro::Task<bool> PanelState::prepareCloudGateway(QString agentID, bool connect, bool forSend) {
    QPointer<PanelState> self(this);
    const OpenClawAgentConfig config = m_services.appConfigStore.agentConfig(agentID);
    const QString keyPath =
        m_services.appConfigStore.resolveSSHPrivateKeyPath(config.sshPrivateKeyPath, true).value_or(QString());
    // The client is not marked "connecting" while the tunnel is built: it offers no way to
    // do so without a socket, and a preparation dropped by a target switch would leave it so.
    auto future = m_services.tunnelManager.resolveCloudGatewayAsync(config.serverAddress, config.sshUsername, keyPath);
    const TunnelResult result = co_await std::move(future);
    if (!self)
        co_return false;
    if (!forSend && isOpenClawBusy()) {
        // A reply streams (or a send waits for its connection): a preparation never ends it. The
        // next send prepares again, and finds the tunnel this one made.
        AppLog::info(kTag, QStringLiteral("OpenClaw cloud preparation done while the connection is in use: "
                                          "left for the next send"));
        co_return false;
    }
    if (!forSend && !isSelectedAgent(m_services.appConfigStore, agentID)) {
        // Another agent was picked while the tunnel was made: the tunnel goes, unless a send of
        // this agent uses it.
        followPickedAgentWhenFree();
        co_return false;
    }
    if (result) {
        const auto& info = result.value();
        AppLog::info(kTag, QStringLiteral("OpenClaw cloud gateway override prepared: %1 for target=%2")
                               .arg(info.gatewayAddress, agentID));
        co_return applyLocalGateway(info.gatewayAddress, info.remoteGatewayJSON, info.serverAddress, connect);
    }
    const QString description = m_services.localization
                                    ? result.error().description(*m_services.localization)
                                    : result.error().description(LocalizationManager(m_services.settings));
    m_services.tunnelManager.stopTunnel();
    m_services.openClawClient.setActiveGateway(QString(), std::nullopt, std::nullopt);
    m_services.openClawClient.failConnection(kCloudFailed + description);
    AppLog::error(kTag, QStringLiteral("OpenClaw cloud gateway preparation failed: ") + description);
    co_return false;
}

void PanelState::showOpenClawConnectingNotice(bool show) {
    if (!show)
        return;
    const std::optional<OpenClawAgent> agent = m_services.appConfigStore.selectedOpenClawAgent();
    const bool cloud = agent && agent->id == OpenClawAgent::cloudID;
    showTransientBanner(cloud ? QStringLiteral("正在连接云端 OpenClaw，可能需要几秒钟。")
                              : QStringLiteral("正在连接 OpenClaw，可能需要几秒钟。"),
                        openClawNoticeNanoseconds);
}

QString PanelState::openClawMessageText(const SendContext& context) {
    QStringList parts;
    if (context.quotedText && !context.quotedText->isEmpty())
        parts.append(quoteBlock(*context.quotedText));
    parts.append(context.requestQuestion);
    return parts.join(QStringLiteral("\n\n"));
}

void PanelState::releaseOpenClawWait(const SendContext& context) {
    if (isWaitingOpenClawSend(context))
        m_waitingOpenClawRequest.reset();
}

bool PanelState::endIfStoppedBeforeRun(const SendContext& context) {
    if (!isCurrentRequest(context)) {
        releaseOpenClawWait(context);
        return true;
    }
    if (!m_stoppedReplyIDs.contains(context.assistantID))
        return false;
    releaseOpenClawWait(context);
    m_currentRequestByReplyID.remove(context.assistantID);
    finishPendingReply(context.assistantID, context.sessionID);
    consumeStoppedReply(context.assistantID);
    return true;
}

QCoro::Task<void> PanelState::runOpenClawSend(SendContext context) {
    QPointer<PanelState> self(this);
    OpenClawClient& client = m_services.openClawClient;
    // The agent asked: the question goes there even when another one is picked while it waits.
    const std::optional<OpenClawAgent> asked = m_services.appConfigStore.selectedOpenClawAgent();
    const QString agentID = asked ? asked->id : QString();
    // Once the send is over (the run's callbacks run before the client lets go of the run).
    const auto followWhenDone = [self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &PanelState::followPickedAgentWhenFree, Qt::QueuedConnection);
    };
    if (endIfStoppedBeforeRun(context)) {
        followWhenDone();
        co_return;
    }
    if (!isWaitingOpenClawSend(context)) {
        // Accepted for a model target that has become an agent since: the agent may be busy.
        if (isOpenClawBusy()) {
            handleSendFailure({QStringLiteral("OpenClaw"), -1, openClawBusyText, {}}, context);
            co_return;
        }
        m_waitingOpenClawRequest = context.requestGeneration;
    }
    client.setBoundChatSessionID(context.sessionID);
    showOpenClawConnectingNotice(!client.connectionState().is(State::Kind::connected));

    auto prepare = prepareOpenClawConnectionForSend(agentID, false);
    const bool prepared = co_await std::move(prepare);
    if (!self)
        co_return;
    if (endIfStoppedBeforeRun(context)) {
        followWhenDone();
        co_return;
    }
    if (!prepared) {
        releaseOpenClawWait(context);
        const State state = client.connectionState();
        const QString text =
            state.is(State::Kind::error) ? state.message : QStringLiteral("云端 OpenClaw 连接初始化失败。");
        handleSendFailure({QStringLiteral("OpenClaw"), -1, text, {}}, context);
        followWhenDone();
        co_return;
    }

    // A gateway that says it is still starting (its port open before it is ready; seconds more
    // under load) is waited for longer, and the wait is said.
    const auto onStarting = [self] {
        if (self)
            self->showTransientBanner(self->interfaceText(QStringLiteral("openclaw.waitingForStartingGateway"))
                                          .arg(openClawStartingLimitMs / 1000),
                                      openClawNoticeNanoseconds);
    };
    auto wait = client.waitUntilConnected(openClawConnectLimitMs, openClawStartingLimitMs, onStarting);
    const Expected<void, OpenClawClient::ClientError> connected = co_await std::move(wait);
    if (!self)
        co_return;
    if (endIfStoppedBeforeRun(context)) {
        followWhenDone();
        co_return;
    }
    if (!connected) {
        releaseOpenClawWait(context);
        handleSendFailure({QStringLiteral("OpenClaw"), -1, connected.error().description(), {}}, context);
        followWhenDone();
        co_return;
    }

    const auto onProgress = [self, context](const QString& text) {
        if (self)
            self->queueTextProgress(text, context);
    };
    const auto onReasoning = [self, context](const QString& text) {
        if (self)
            self->queueReasoningProgress(text, context);
    };
    const auto onCompletion = [self, context, followWhenDone](const QString& text,
                                                              const std::optional<QString>& advisory) {
        if (self)
            self->finishReply(text, advisory, context);
        followWhenDone();
    };
    const auto onError = [self, context, agentID, followWhenDone](const QString& text) {
        if (self)
            self->handleOpenClawError(text, context, agentID);
        followWhenDone();
    };
    const auto onLeft = [self, context, followWhenDone] {
        if (self)
            self->endLeftOpenClawReply(context);
        followWhenDone();
    };
    // Other sends may have bound the client to their sessions while this one waited.
    client.setBoundChatSessionID(context.sessionID);
    if (followsCutReply(context))
        client.noteBoundSessionMayStillRun();
    auto send = client.send(openClawMessageText(context), context.attachments, onProgress, onReasoning, onCompletion,
                            onError, onLeft);
    // The client records the run before its first suspension; from here the run is the busy mark.
    releaseOpenClawWait(context);
    if (const auto& run = client.activeChat())
        m_openClawRunOwner = OpenClawRunOwner{run->serial, context.assistantID};
    const Expected<void, OpenClawClient::ClientError> sent = co_await std::move(send);
    if (!self)
        co_return;
    if (!sent) {
        handleSendFailure({QStringLiteral("OpenClaw"), -1, sent.error().description(), {}}, context);
        followWhenDone();
    }
}

void PanelState::handleOpenClawError(const QString& text, const SendContext& context, const QString& agentID) {
    const State state = m_services.openClawClient.connectionState();
    // The connection itself ended (the client's state tells the run's failure): on the cloud road
    // that is most often the tunnel's ssh.
    if (agentID == OpenClawAgent::cloudID && state.is(State::Kind::error) && state.message == text) {
        failAfterTunnelCheck(text, context);
        return;
    }
    handleSendFailure({QStringLiteral("OpenClaw"), -1, text, {}}, context);
}

QCoro::Task<void> PanelState::failAfterTunnelCheck(QString text, SendContext context) {
    QPointer<PanelState> self(this);
    OpenClawSSHTunnelManager& tunnels = m_services.tunnelManager;
    // A killed ssh closes the forwarded connection as it dies; its end reaches the manager's
    // thread a moment later.
    m_tunnelChecks.insert(context.assistantID, {text, context});
    if (tunnels.isTunnelRunning())
        co_await SignalOrTimeout(&tunnels, &OpenClawSSHTunnelManager::tunnelEnded,
                                 std::chrono::milliseconds(tunnelEndNoticeLimitMs));
    if (!self || !m_tunnelChecks.remove(context.assistantID))
        co_return;  // a Stop ended the check early
    failWithTunnelCause(text, context);
}

void PanelState::failWithTunnelCause(QString text, const SendContext& context) {
    OpenClawSSHTunnelManager& tunnels = m_services.tunnelManager;
    if (!tunnels.isTunnelRunning()) {
        const QString words = tunnels.tunnelErrorText();
        text = words.isEmpty() ? interfaceText(QStringLiteral("openclaw.error.tunnelEnded"))
                               : interfaceText(QStringLiteral("openclaw.error.tunnelEndedWithReason")).arg(words);
    }
    handleSendFailure({QStringLiteral("OpenClaw"), -1, text, {}}, context);
}

bool PanelState::endTunnelCheckAtStop(const QUuid& replyID) {
    const auto check = m_tunnelChecks.constFind(replyID);
    if (check == m_tunnelChecks.cend())
        return false;
    // The reply had ended with its connection before the Stop, which only cuts the wait for the
    // tunnel's end short: the reply keeps the line of its end, with the cause known so far.
    const TunnelCheck ended = *check;
    m_tunnelChecks.erase(check);
    failWithTunnelCause(ended.text, ended.context);
    return true;
}

bool PanelState::followsCutReply(const SendContext& context) const {
    if (activeSessionID() != context.sessionID)
        return false;
    const LocalizationManager::Tables& tables = LocalizationManager::builtInTables();
    for (auto message = m_messages.crbegin(); message != m_messages.crend(); ++message) {
        if (message->id == context.assistantID || message->id == context.userMessageID)
            continue;
        if (message->role != ChatMessage::Role::assistant || !message->warningText)
            return false;
        // Marked in the interface language of the reply's start; a quit, a kill and a sign-out
        // each leave the run to the gateway alike.
        const QString& line = *message->warningText;
        for (const QString& key :
             {QStringLiteral("message.replyCutShort"), QStringLiteral("message.replyCutBySignOut")}) {
            if (line == tables.zhHans.value(key) || line == tables.en.value(key) || line == tables.ja.value(key))
                return true;
        }
        return false;
    }
    return false;
}

void PanelState::endLeftOpenClawReply(const SendContext& context) {
    // A stop of this reply let go of the run itself, and a retry has a request of its own.
    if (!isCurrentRequest(context) || m_stoppedReplyIDs.contains(context.assistantID))
        return;
    AppLog::info(kTag, QStringLiteral("agent run let go of: its reply ends where it stands"));
    m_currentRequestByReplyID.remove(context.assistantID);
    markReplyStopped(context.assistantID, context.sessionID);
    finishPendingReply(context.assistantID, context.sessionID);
    schedulePersist(context.sessionID);
}

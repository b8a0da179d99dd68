#include "openclaw/OpenClawClient.h"

#include "platform/SecretStore.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"
#include "platform/core/SignalOrTimeout.h"
#include "platform/core/ThreadAffinity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QWebSocket>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr QStringView kTag = u"OpenClawClient";
// A retired socket gets this long to finish its closing handshake before it is dropped.
constexpr int kRetiredSocketGraceMs = 3000;

// Qt 6.5 named the socket's error signal errorOccurred and deprecated the old overloaded name.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
constexpr auto kSocketErrorSignal = &QWebSocket::errorOccurred;
#else
constexpr auto kSocketErrorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif

// Whether a failed upgrade's answer is the gateway's own "not yet" (503 Service Unavailable: its
// socket handlers are not attached yet, or it admits no connection yet). Any other answer (a
// page, a refusal of access) is no gateway starting: a wrong address or a refusal, told at once.
// Qt puts the HTTP status only into its error text ("… Unhandled http status code: 503 (…).").
bool upgradeAnswerSaysNotYet(const QString& errorText) {
    static const QRegularExpression status(QStringLiteral("status code: 503\\b"));
    return status.match(errorText).hasMatch();
}

}  // namespace

QString OpenClawClient::ClientError::description() const {
    switch (kind) {
        case Kind::connectionFailed:
            return text;
        case Kind::missingOpenClawConfig:
            return QStringLiteral("未找到 ~/.openclaw/openclaw.json，无法连接 OpenClaw。");
        case Kind::missingGatewayAddress:
            return QStringLiteral("未能从本地 OpenClaw 配置里发现可用 Gateway 地址，请在设置里手动填写。");
        case Kind::notConnected:
            return QStringLiteral("OpenClaw 尚未连接。");
        case Kind::invalidMessage:
            return QStringLiteral("发送内容为空。");
        case Kind::connectionTimeout:
            return QStringLiteral("等待 OpenClaw 完成连接握手超时，请检查 OpenClaw 服务状态与 Gateway 配置。");
    }
    return text;
}

OpenClawClient::Options OpenClawClient::Options::shared() {
    Options options;
    options.readLegacyGatewayAddress = true;
    return options;
}

OpenClawClient::Options OpenClawClient::Options::localDetection() {
    Options options;
    options.connectTimeoutMs = 8000;
    options.socketRequestTimeoutMs = 10000;
    options.connectTimeoutMessage = QStringLiteral("本地 OpenClaw 自动检测超时。");
    return options;
}

OpenClawClient::Options OpenClawClient::Options::settingsCheck(const QString& timeoutMessage) {
    Options options;
    options.connectTimeoutMs = 15000;
    options.socketRequestTimeoutMs = 20000;
    options.connectTimeoutMessage = timeoutMessage;
    return options;
}

OpenClawClient::OpenClawClient(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_homeDirectory(m_options.homeDirectory.isEmpty() ? QDir::homePath() : m_options.homeDirectory),
      m_secrets(m_options.secrets ? *m_options.secrets : SecretStore::standard()),
      m_deviceAuth(m_secrets) {
    m_connectTimeout.setSingleShot(true);
    QObject::connect(&m_connectTimeout, &QTimer::timeout, this, &OpenClawClient::handleConnectTimeout);
    m_probeTimeout.setSingleShot(true);
    QObject::connect(&m_probeTimeout, &QTimer::timeout, this, [this] {
        if (m_activeProbeID)
            handleProbeTimeout(*m_activeProbeID);
    });
    m_deferralDeadline.setSingleShot(true);
    QObject::connect(&m_deferralDeadline, &QTimer::timeout, this, &OpenClawClient::handleDeferralDeadline);
    m_transcriptTimer.setSingleShot(true);
    QObject::connect(&m_transcriptTimer, &QTimer::timeout, this, &OpenClawClient::runTranscriptAttempt);
    if (m_options.readLegacyGatewayAddress)
        m_activeGatewayAddressOverride = legacyGatewayAddress().value_or(QString());
    refreshGatewayConfiguration();
}

OpenClawClient::~OpenClawClient() {
    if (m_socket)
        QObject::disconnect(m_socket, nullptr, this, nullptr);
}

OpenClawClient& OpenClawClient::shared() {
    static OpenClawClient* client = new OpenClawClient(Options::shared());
    return *client;
}

void OpenClawClient::setConnectionState(const ConnectionState& state) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    if (m_connectionState == state)
        return;
    m_connectionState = state;
    Q_EMIT connectionStateChanged(state);
}

OpenClawClient::ClientError OpenClawClient::missingConfigurationError() const {
    return {
        m_hasOpenClawConfigFile ? ClientError::Kind::missingGatewayAddress : ClientError::Kind::missingOpenClawConfig,
        {}};
}

void OpenClawClient::connect() {
    refreshGatewayConfiguration();
    if (!m_gatewayConfig) {
        setConnectionState(ConnectionState::error(missingConfigurationError().description()));
        return;
    }
    disconnect(false);
    m_suppressCloseEvents = false;
    setConnectionState(ConnectionState::connecting());
    scheduleConnectTimeout();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    m_socketOpened = false;
    m_helloFailed = false;
    m_refusalRetryAfterMs.reset();
    m_socketAccepted = false;
    m_endedAsStarting = false;
    m_connectTimedOut = false;
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { handleSocketOpen(socket); });
    // The first bytes written are the upgrade request, which goes out once the peer accepted.
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        if (socket == m_socket)
            m_socketAccepted = true;
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { handleSocketClose(socket); });
    QObject::connect(socket, kSocketErrorSignal, this,
                     [this, socket](QAbstractSocket::SocketError error) { handleSocketError(socket, error); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket && m_socketOpened)
            handleSocketText(text);
    });
    QObject::connect(socket, &QWebSocket::pong, this,
                     [this, socket](quint64, const QByteArray& payload) { handlePong(socket, payload); });

    QNetworkRequest request(m_gatewayConfig->wsURL);
    request.setTransferTimeout(m_options.socketRequestTimeoutMs);
    socket->open(request);
}

void OpenClawClient::scheduleConnectTimeout() {
    m_connectTimeout.stop();
    m_connectTimeout.start(m_options.connectTimeoutMs);
}

void OpenClawClient::handleConnectTimeout() {
    if (!m_connectionState.is(ConnectionState::Kind::connecting) || m_options.connectTimeoutMessage.isEmpty())
        return;
    AppLog::warning(kTag, QStringLiteral("OpenClaw connect timed out after %1 ms").arg(m_options.connectTimeoutMs));
    m_connectTimedOut = true;
    // A port that accepted and then stays silent is what a gateway that is still starting (or too
    // busy to serve the connect yet) gives: waited for as one that says so.
    m_endedAsStarting = m_socketAccepted;
    failConnecting(m_options.connectTimeoutMessage);
}

void OpenClawClient::failConnecting(const QString& text) {
    setConnectionState(ConnectionState::error(text));
    disconnect(false);
}

void OpenClawClient::handleSocketOpen(QWebSocket* socket) {
    if (socket != m_socket)
        return;
    m_socketOpened = true;
}

// A socket that never opened (refused, no such host, rejected upgrade) ends the attempt at
// once: waiting out the connect time limit for a port nobody listens on only delays the
// same failure by seconds. A port that accepted and then answered "not yet" (503), reset or closed
// the socket may belong to a gateway that is still starting: a wait for the connection tries it
// again.
void OpenClawClient::handleSocketError(QWebSocket* socket, QAbstractSocket::SocketError error) {
    if (socket != m_socket)
        return;
    if (!m_socketOpened) {
        if (m_suppressCloseEvents || !m_connectionState.is(ConnectionState::Kind::connecting))
            return;
        const QString text =
            QStringLiteral("无法连接 OpenClaw（%1）：%2")
                .arg(m_gatewayConfig ? m_gatewayConfig->wsURL.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                     : QString(),
                     socket->errorString());
        AppLog::warning(kTag, QStringLiteral("OpenClaw socket did not open: %1").arg(text));
        // Qt signals an answer other than the upgrade as a refused connection (error() does not
        // keep it), and a reset or a close as a remote close; anything else (a TLS failure) is no
        // gateway starting.
        m_endedAsStarting =
            m_socketAccepted &&
            (error == QAbstractSocket::RemoteHostClosedError ||
             (error == QAbstractSocket::ConnectionRefusedError && upgradeAnswerSaysNotYet(socket->errorString())));
        failConnecting(text);
        return;
    }
    reportSocketEnd(QStringLiteral("连接断开：") + socket->errorString());
}

void OpenClawClient::handleSocketClose(QWebSocket* socket) {
    if (socket != m_socket || !m_socketOpened)
        return;
    reportSocketEnd(QStringLiteral("连接被服务端关闭（code: %1）").arg(int(socket->closeCode())),
                    int(socket->closeCode()));
}

void OpenClawClient::reportSocketEnd(const QString& text, std::optional<int> closeCode) {
    if (m_suppressCloseEvents)
        return;
    if (m_helloFailed) {
        // The gateway closes the socket right after refusing a handshake; the
        // refusal's text is what the user needs to see.
        disconnect(false);
        return;
    }
    // A socket dropped before the hello without a word (a reset, a close) is what a gateway that
    // is still starting, or too busy to serve the connect yet, does; its closes for a violated
    // policy or protocol say something else.
    m_endedAsStarting = m_connectionState.is(ConnectionState::Kind::connecting) &&
                        closeCode != int(QWebSocketProtocol::CloseCodePolicyViolated) &&
                        closeCode != int(QWebSocketProtocol::CloseCodeProtocolError);
    AppLog::warning(kTag, QStringLiteral("OpenClaw socket ended: %1").arg(text));
    setConnectionState(ConnectionState::error(text));
    noteRunLeftRunning();
    failActiveChat(text);
    disconnect(false);
}

void OpenClawClient::probeConnection() {
    if (!m_connectionState.is(ConnectionState::Kind::connected))
        return;
    if (!m_socket) {
        connect();
        return;
    }
    clearProbe();
    const quint64 probeID = m_nextProbeID++;
    m_activeProbeID = probeID;
    m_probeTimeout.start(probeTimeoutMs);
    m_socket->ping(QByteArray::number(probeID));
}

void OpenClawClient::handleProbeTimeout(quint64 probeID) {
    if (m_activeProbeID != probeID)
        return;
    AppLog::warning(kTag, QStringLiteral("OpenClaw probe got no pong within %1 ms").arg(probeTimeoutMs));
    const QString text = QStringLiteral("OpenClaw 连接已失效，请重新连接。");
    setConnectionState(ConnectionState::error(text));
    // A run on the dead socket hears nothing more: it ends with the same text.
    noteRunLeftRunning();
    failActiveChat(text);
    disconnect(false);
}

void OpenClawClient::handlePong(QWebSocket* socket, const QByteArray& payload) {
    if (socket != m_socket || !m_activeProbeID || payload != QByteArray::number(*m_activeProbeID))
        return;
    clearProbe();
}

void OpenClawClient::clearProbe() {
    m_probeTimeout.stop();
    m_activeProbeID.reset();
}

void OpenClawClient::disconnect(bool failActiveChat) {
    m_connectTimeout.stop();
    cancelTranscriptFallback();
    clearProbe();
    noteRunLeftRunning();
    LeftCallback left;
    if (failActiveChat && m_activeChat) {
        this->failActiveChat(QStringLiteral("OpenClaw 已断开连接。"));
    } else if (m_activeChat) {
        left = m_activeChat->onLeft;
        endRun(m_activeChat->serial);
    }
    m_pendingRequests.clear();
    endAbortWaits();
    if (QWebSocket* socket = m_socket) {
        m_socket = nullptr;
        retireSocket(socket, std::exchange(m_closeAfterResponseID, QString()));
    }
    m_closeAfterResponseID.clear();
    m_socketOpened = false;
    m_helloFailed = false;
    // Told last: the owner may connect and send again from here.
    if (left)
        left();
}

void OpenClawClient::retireSocket(QWebSocket* socket, const QString& awaitedResponseID) {
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // Let the closing handshake finish; the socket goes when it is done or the grace ends.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        if (awaitedResponseID.isEmpty()) {
            QTimer::singleShot(kRetiredSocketGraceMs, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            return;
        }
        // The gateway drops a request whose connection closes before it is done: the socket
        // closes once the request is answered, or at the limit.
        const auto close = [socket] { socket->close(QWebSocketProtocol::CloseCodeGoingAway); };
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, socket, [close, awaitedResponseID](const QString& text) {
                const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                if (frame.value(QLatin1String("type")) == QLatin1String("res") &&
                    frame.value(QLatin1String("id")) == awaitedResponseID) {
                    AppLog::info(kTag, QStringLiteral("OpenClaw request answered on the closing socket: ok=%1")
                                           .arg(frame.value(QLatin1String("ok")).toBool() ? "yes" : "no"));
                    close();
                }
            });
        QTimer::singleShot(abortAnswerLimitMs, socket, close);
        QTimer::singleShot(abortAnswerLimitMs + kRetiredSocketGraceMs, socket, &QObject::deleteLater);
        m_closingSockets.append(socket);
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

QCoro::Task<void> OpenClawClient::closingSocketsAnswered() {
    QPointer<OpenClawClient> self(this);
    for (;;) {
        if (!self)
            co_return;
        self->m_closingSockets.removeIf([](const QPointer<QWebSocket>& socket) {
            return !socket || socket->state() != QAbstractSocket::ConnectedState;
        });
        if (self->m_closingSockets.isEmpty())
            co_return;
        co_await SignalOrTimeout(self->m_closingSockets.first().data(), &QWebSocket::disconnected,
                                 std::chrono::milliseconds(connectionPollMs));
    }
}

bool OpenClawClient::cancelActiveChat() {
    if (!m_activeChat)
        return false;
    const ActiveChat chat = *m_activeChat;
    endRun(chat.serial);
    // The gateway is told before the socket closes; the run it has not heard of needs nothing.
    if (chat.requestSent) {
        const std::optional<QString> runId =
            chat.viaResponsesEndpoint ? std::nullopt : std::optional<QString>(chat.runId);
        m_closeAfterResponseID = sendChatAbort(chat.sessionKey, runId);
        if (m_closeAfterResponseID.isEmpty())
            m_sessionsLeftRunning.insert(chat.sessionKey);
    }
    m_suppressCloseEvents = true;
    setConnectionState(ConnectionState::disconnected());
    disconnect(false);
    // Told last: the owner may send again from here.
    if (chat.onLeft)
        chat.onLeft();
    return true;
}

void OpenClawClient::failConnection(const QString& message) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return;
    m_suppressCloseEvents = true;
    disconnect(true);
    // Failed from outside (a tunnel that ended): not an answer of the gateway to try again after.
    m_refusalRetryAfterMs.reset();
    m_endedAsStarting = false;
    m_connectTimedOut = false;
    setConnectionState(ConnectionState::error(trimmed));
}

void OpenClawClient::tearDownQuietly() {
    m_suppressCloseEvents = true;
    setConnectionState(ConnectionState::disconnected());
    disconnect(true);
}

QCoro::Task<Expected<void, OpenClawClient::ClientError>> OpenClawClient::waitUntilConnected(int timeoutMs) {
    return waitUntilConnected(timeoutMs, timeoutMs, {});
}

QCoro::Task<Expected<void, OpenClawClient::ClientError>> OpenClawClient::waitUntilConnected(
    int timeoutMs, int startingLimitMs, std::function<void()> onStarting) {
    QPointer<OpenClawClient> self(this);
    refreshGatewayConfiguration();
    if (!m_gatewayConfig)
        co_return unexpected(missingConfigurationError());
    switch (m_connectionState.kind) {
        case ConnectionState::Kind::connected:
            co_return Expected<void, ClientError>();
        case ConnectionState::Kind::disconnected:
        case ConnectionState::Kind::error:
            connect();
            break;
        case ConnectionState::Kind::connecting:
            break;
    }
    QElapsedTimer clock;
    clock.start();
    // Once the gateway has answered as a starting one, the longer limit holds.
    int limitMs = timeoutMs;
    int startingRetryMs = startingRetryFirstMs;
    for (;;) {
        if (!self)
            co_return unexpected(ClientError{ClientError::Kind::notConnected, {}});
        const ConnectionState state = self->m_connectionState;
        switch (state.kind) {
            case ConnectionState::Kind::connected:
                co_return Expected<void, ClientError>();
            case ConnectionState::Kind::error: {
                // A gateway that is still starting refuses the handshake and names the time after
                // which to try again, or, its port already open, answers the upgrade with a 503,
                // resets or closes the socket: the wait tries again while its limit leaves room,
                // after the time named or a short pause.
                const bool starting = self->m_refusalRetryAfterMs || self->m_endedAsStarting;
                if (starting)
                    limitMs = std::max(timeoutMs, startingLimitMs);
                const int retryAfter = self->m_refusalRetryAfterMs.value_or(startingRetryMs);
                if (starting && clock.elapsed() + retryAfter < limitMs) {
                    AppLog::info(kTag, QStringLiteral("OpenClaw gateway not ready (%1); trying again in %2 ms, "
                                                      "within %3 ms in all")
                                           .arg(state.message)
                                           .arg(retryAfter)
                                           .arg(limitMs));
                    if (!self->m_refusalRetryAfterMs)
                        startingRetryMs = std::min(startingRetryMs * 2, startingRetryLongestMs);
                    if (onStarting)
                        onStarting();
                    co_await QCoro::sleepFor(std::chrono::milliseconds(retryAfter));
                    if (!self)
                        co_return unexpected(ClientError{ClientError::Kind::notConnected, {}});
                    // Whatever changed the state meanwhile (a teardown, another connect) holds.
                    if (self->m_connectionState == state)
                        self->connect();
                    continue;
                }
                // A gateway whose port already accepts may still be starting and not answer the
                // handshake within the connect time limit: a wait with a longer limit tries again,
                // to be answered once the gateway is ready (or told when to come back).
                if (self->m_connectTimedOut && clock.elapsed() < limitMs) {
                    AppLog::info(kTag, QStringLiteral("OpenClaw handshake unanswered; trying again within the "
                                                      "%1 ms wait")
                                           .arg(limitMs));
                    self->connect();
                    continue;
                }
                co_return unexpected(ClientError{ClientError::Kind::connectionFailed, state.message});
            }
            case ConnectionState::Kind::disconnected:
                self->connect();
                break;
            case ConnectionState::Kind::connecting:
                break;
        }
        if (clock.elapsed() > limitMs) {
            // A port that accepted and stays silent past the wait's own limit is what a gateway
            // that is still starting gives: the longer limit holds, and the wait is told.
            if (!self->m_socketAccepted || limitMs >= startingLimitMs)
                co_return unexpected(ClientError{ClientError::Kind::connectionTimeout, {}});
            limitMs = startingLimitMs;
            AppLog::info(kTag, QStringLiteral("OpenClaw handshake unanswered on an accepted connection; waiting "
                                              "within %1 ms in all")
                                   .arg(limitMs));
            if (onStarting)
                onStarting();
        }
        // Woken by the next change of state, so a refused socket ends the wait at once.
        const auto pause = std::chrono::milliseconds(std::min<qint64>(connectionPollMs, limitMs - clock.elapsed() + 1));
        co_await SignalOrTimeout(self.data(), &OpenClawClient::connectionStateChanged, pause);
    }
}

#pragma once

#include "chat/ChatAttachment.h"
#include "openclaw/OpenClawDeviceAuthStore.h"
#include "openclaw/OpenClawGatewayAddress.h"
#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SecretStore;
class SettingsStore;

// The client of one OpenClaw gateway: resolves which gateway to talk to and how
// (address, token, agent session, model), opens its WebSocket, answers the
// challenge with a signed connect request, and routes the gateway's responses and
// events. It never reconnects by itself: a broken socket leaves an error state and
// the next wait for the connection connects again. GUI thread only.
//
// One client serves the whole application (shared()); checks make short-lived ones.
// All clients share the device identity and device tokens of the secret store.
class OpenClawClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString configuredGatewayAddress READ configuredGatewayAddress NOTIFY configuredGatewayAddressChanged)
    Q_PROPERTY(
        bool hasGatewayAddressConfigured READ hasGatewayAddressConfigured NOTIFY hasGatewayAddressConfiguredChanged)
    Q_PROPERTY(bool hasOpenClawConfigFile READ hasOpenClawConfigFile NOTIFY hasOpenClawConfigFileChanged)
    Q_PROPERTY(QString gatewayURLDescription READ gatewayURLDescription NOTIFY gatewayURLDescriptionChanged)
    Q_PROPERTY(QString sessionKeyDescription READ sessionKeyDescription NOTIFY sessionKeyDescriptionChanged)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY hasTokenChanged)
    Q_PROPERTY(bool isConfigurationAvailable READ isConfigurationAvailable NOTIFY isConfigurationAvailableChanged)

public:
    using GatewayAddressError = OpenClawGatewayAddress::GatewayAddressError;

    struct ConnectionState {
        enum class Kind { disconnected, connecting, connected, error };
        Kind kind = Kind::disconnected;
        QString message;  // the text shown to the user; only for error

        static ConnectionState disconnected() { return {}; }
        static ConnectionState connecting() { return {Kind::connecting, {}}; }
        static ConnectionState connected() { return {Kind::connected, {}}; }
        static ConnectionState error(const QString& message) { return {Kind::error, message}; }
        bool is(Kind k) const { return kind == k; }
        friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
    };

    struct ClientError {
        enum class Kind {
            connectionFailed,
            missingOpenClawConfig,
            missingGatewayAddress,
            notConnected,
            invalidMessage,
            connectionTimeout,
        };
        Kind kind = Kind::connectionFailed;
        QString text;  // only for connectionFailed

        // The text for the user.
        QString description() const;
        friend bool operator==(const ClientError&, const ClientError&) = default;
    };

    // The gateway as resolved for the next connection, request or fallback.
    struct GatewayConfig {
        QUrl wsURL;
        std::optional<QString> token;  // the configuration file's gateway token, untrimmed
        QString sessionKey;            // the agent's base session key
        std::optional<QString> workspacePath;
        QString modelDisplayName;
        bool supportsImageAttachments = true;
        bool supportsFileAttachments = false;
        QString authCacheKey;  // which device tokens belong to this gateway
        friend bool operator==(const GatewayConfig&, const GatewayConfig&) = default;
    };

    // A gateway configuration handed over at run time (the cloud gateway's, read over
    // SSH) in place of the local file, and the cache key of its device tokens.
    struct GatewayRuntimeOverride {
        std::optional<QJsonObject> gatewayJSON;
        std::optional<QString> authCacheKey;
        friend bool operator==(const GatewayRuntimeOverride&, const GatewayRuntimeOverride&) = default;
    };

    // What a pending request's response will settle.
    struct PendingRequest {
        enum class Kind { connect, chatSend, chatAbort };
        Kind kind = Kind::connect;
        QString runId;  // chatSend: the run the request started; chatAbort: the run to stop, if one
        friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
    };

    using TextCallback = std::function<void(const QString& text)>;
    using CompletionCallback = std::function<void(const QString& text, const std::optional<QString>& advisoryText)>;
    using LeftCallback = std::function<void()>;
    using RunClock = std::chrono::steady_clock;

    // The one agent run in progress. Operations copy it out, change the copy and write it back.
    struct ActiveChat {
        QString runId;  // provisional, then the prepared id, then possibly the gateway's
        QString sessionKey;
        qint64 startedAtMs = 0;
        QString latestText;
        QString latestReasoning;
        bool hasSeenDelta = false;
        std::optional<QString> advisoryText;  // travels with the completion
        QString lastEmittedText;
        std::optional<RunClock::time_point> lastTextEmitAt;  // none: never handed over
        QString lastEmittedReasoning;
        std::optional<RunClock::time_point> lastReasoningEmitAt;
        TextCallback onProgress;
        TextCallback onReasoningProgress;
        CompletionCallback onCompletion;
        TextCallback onError;
        // The client let go of the run without a completion or an error: a cancel, a later send,
        // a teardown that did not fail it. Its owner ends the reply there, as a stop does.
        LeftCallback onLeft;
        // The run went to the HTTP responses endpoint, whose reply comes whole: the gateway's
        // events about it are not followed.
        bool viaResponsesEndpoint = false;
        // The request went out: from here the gateway may be running the run.
        bool requestSent = false;
        // The gateway has said which run is ours (the first answer to the agent request). Until
        // then the events of any other run of the session are held back, never taken for ours:
        // the gateway sends every run's events to every connection, a run started elsewhere
        // (another connection, an earlier process) included.
        bool runIdConfirmed = false;
        struct HeldEvent {
            bool isChatEvent = true;  // else an agent event
            QJsonObject payload;
        };
        QList<HeldEvent> heldEvents;
        quint64 serial = 0;  // tells this run from a later one with the same id
    };

    // An agent request ready to go out: the run id it carries and the whole frame.
    struct PreparedWebSocketRequest {
        QString runId;
        QString requestId;
        QString payloadText;
        friend bool operator==(const PreparedWebSocketRequest&, const PreparedWebSocketRequest&) = default;
    };

    // The attachments of one message as the gateway can take them.
    struct PartitionedAttachments {
        QList<ChatAttachment> images;
        QList<ChatAttachment> files;
        std::optional<QString> advisoryText;  // set when images were dropped
    };

    // How the status of an agent response reads.
    enum class RunStatusKind { intermediate, final, failure };

    // The time limits and texts of one client, and where it reads and keeps things.
    struct Options {
        int connectTimeoutMs = 5000;
        int socketRequestTimeoutMs = 15000;
        // The error text when the connect time limit passes; empty: the limit never reports.
        QString connectTimeoutMessage = QStringLiteral("连接 OpenClaw 超时，请确认服务仍在运行。");
        // Start from the address stored by older versions (the shared client does).
        bool readLegacyGatewayAddress = false;
        // The home folder whose ".openclaw" is read; empty: the user's.
        QString homeDirectory;
        // A run deferred for want of text fails this long after its first deferral.
        int deferredRunLimitMs = 6000;
        // The transcript fallback's polls.
        int transcriptPollIntervalMs = 250;
        int transcriptPollAttempts = 24;
        // Null: the standard stores.
        SecretStore* secrets = nullptr;
        SettingsStore* settings = nullptr;

        static Options shared();
        static Options localDetection();
        // The model settings' check of an agent; the text comes from the UI language.
        static Options settingsCheck(const QString& timeoutMessage);
    };

    static constexpr int probeTimeoutMs = 2000;
    static constexpr int connectionPollMs = 200;
    // The pauses before trying again a gateway that ended an attempt as a starting one does
    // without naming a time: short at first, doubling up to the longest.
    static constexpr int startingRetryFirstMs = 200;
    static constexpr int startingRetryLongestMs = 1000;
    static inline const QString legacyGatewayAddressOverrideKey = QStringLiteral("zumvel.openclaw.gateway.url.v1");

    explicit OpenClawClient(Options options = Options::shared(), QObject* parent = nullptr);
    ~OpenClawClient() override;

    // The client of the whole application, created on first use.
    static OpenClawClient& shared();

    static Expected<QString, GatewayAddressError> normalizeGatewayAddress(const QString& address) {
        return OpenClawGatewayAddress::normalizeGatewayAddress(address);
    }

    // --- Observable state
    ConnectionState connectionState() const { return m_connectionState; }
    QString configuredGatewayAddress() const { return m_configuredGatewayAddress; }
    bool hasGatewayAddressConfigured() const { return m_hasGatewayAddressConfigured; }
    bool hasOpenClawConfigFile() const { return m_hasOpenClawConfigFile; }
    QString gatewayURLDescription() const { return m_gatewayURLDescription; }
    QString sessionKeyDescription() const { return m_sessionKeyDescription; }
    bool hasToken() const { return m_hasToken; }
    bool isConfigurationAvailable() const { return m_isConfigurationAvailable; }

    // --- Connection
    // Starts a new socket to the configured gateway; failures show in connectionState.
    void connect();
    // Checks a connected socket with a WebSocket ping; an answer must come within 2 s.
    void probeConnection();
    // Tears the socket down; with true a running agent run fails. The state stays.
    void disconnect(bool failActiveChat);
    // Abandons the running agent run: asks the gateway to abort it, closes the socket and tells
    // the run's owner through its left callback (no completion, no error).
    bool cancelActiveChat();
    // Puts the client into an error state with the (trimmed, non-blank) text and closes the socket.
    void failConnection(const QString& message);
    // Quiet teardown for an owner that is done with the client: nothing is reported
    // afterwards except the failure of a running agent run.
    void tearDownQuietly();
    // Connects when needed and waits until the handshake succeeds, fails or the limit passes.
    // While the gateway answers as one that is still starting (a refusal it says may be tried
    // again; from a port that accepts, a 503 in place of the upgrade, a reset or a close before
    // the hello), the wait goes on up to `startingLimitMs` instead, trying again after a
    // short pause and telling `onStarting` at each such answer.
    QCoro::Task<Expected<void, ClientError>> waitUntilConnected(int timeoutMs);
    QCoro::Task<Expected<void, ClientError>> waitUntilConnected(int timeoutMs, int startingLimitMs,
                                                                std::function<void()> onStarting);

    // --- Configuration
    void refreshGatewayConfiguration();
    // Sets the gateway for the current target: the address (normalised), a run-time
    // configuration in place of the local file, and the device-token cache key.
    Expected<QString, GatewayAddressError> setActiveGateway(const std::optional<QString>& address,
                                                            const std::optional<QJsonObject>& gatewayJSON,
                                                            const std::optional<QString>& authCacheKey);
    const std::optional<GatewayConfig>& gatewayConfig() const { return m_gatewayConfig; }
    QString homeDirectory() const { return m_homeDirectory; }

    std::optional<QJsonObject> loadLocalOpenClawConfig() const;
    std::optional<QString> legacyGatewayAddress() const;
    std::optional<GatewayConfig> resolveGatewayConfig(const std::optional<QJsonObject>& configJSON,
                                                      const QString& address, bool configIsLocal) const;
    static QString baseSessionKey(const QJsonObject& configJSON);
    static QString agentID(const QString& sessionKey);
    static QString workspacePath(const QJsonObject& configJSON, const QString& homeDirectory);
    static bool isLoopbackGatewayAddress(const QString& address);
    struct ModelCapabilities {
        QString displayName;
        bool supportsImages = false;
        bool supportsFiles = false;
        friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
    };
    ModelCapabilities resolveModelCapabilities(const QJsonObject& configJSON, const QString& sessionKey,
                                               bool readLocalSession) const;
    struct ProviderModel {
        QString provider;
        QString model;
        friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
    };
    std::optional<ProviderModel> sessionModelOverride(const QString& sessionKey, const QString& agentID) const;
    static ProviderModel normalizedModelProvider(const QString& provider, const QString& model);
    std::optional<QStringList> modelInputKinds(const QString& provider, const QString& model,
                                               const QJsonObject& configJSON, const QString& agentID) const;
    // The session key of one chat: each chat gets its own session on the gateway.
    static QString chatSessionKey(const QString& baseSessionKey, const std::optional<QUuid>& chatSessionID);
    // Whether an agent id may become part of a file path: letters, digits, ".", "_"
    // and "-", not starting with ".".
    static bool isSafeAgentID(const QString& agentID);

    // --- Device identity and tokens
    OpenClawDeviceAuthStore& deviceAuthStore() { return m_deviceAuth; }

    // --- Wire protocol
    // Handles one incoming text message.
    void handleSocketText(const QString& text);
    // The connect request frame as JSON text; nothing when it cannot be signed.
    static std::optional<QByteArray> buildConnectRequest(const QString& requestID,
                                                         const std::optional<QString>& gatewayToken,
                                                         const std::optional<QString>& deviceToken,
                                                         const QString& nonce, const OpenClawDeviceIdentity& identity,
                                                         qint64 signedAtMs);
    // The text of a failed connect response's error object, and whether it revokes the device token.
    static QString connectErrorMessage(const std::optional<QJsonObject>& error);
    // How long after a refused handshake the gateway asks to be tried again; nothing when the
    // refusal is not one to retry.
    static std::optional<int> connectRetryAfterMs(const std::optional<QJsonObject>& error);
    static bool shouldClearDeviceToken(const std::optional<QJsonObject>& error);
    static RunStatusKind runStatusKind(const QString& status);

    const QHash<QString, PendingRequest>& pendingRequests() const { return m_pendingRequests; }
    const std::optional<ActiveChat>& activeChat() const { return m_activeChat; }

    // --- Agent runs
    // The chat session the client serves; each session talks to the gateway under a key of its own.
    std::optional<QUuid> boundChatSessionID() const { return m_boundChatSessionID; }
    void setBoundChatSessionID(const std::optional<QUuid>& id) { m_boundChatSessionID = id; }

    // Starts an agent run for one message. Returns once the request is on its way; the
    // run's text, reasoning, completion or failure then reach the callbacks on this thread.
    // Without file attachments the run goes over the WebSocket, with them to the HTTP
    // responses endpoint. Fails before a run starts when the client cannot send.
    // A run the client lets go of without an outcome reaches onLeft.
    QCoro::Task<Expected<void, ClientError>> send(QString message, QList<ChatAttachment> attachments,
                                                  TextCallback onProgress, TextCallback onReasoningProgress,
                                                  CompletionCallback onCompletion, TextCallback onError,
                                                  LeftCallback onLeft = {});
    static PartitionedAttachments partitionAttachments(const QList<ChatAttachment>& attachments,
                                                       const std::optional<GatewayConfig>& gatewayConfig);
    static QString imageDowngradeNotice(const QString& modelDisplayName, qsizetype imageCount);
    // The session key of a run from the current configuration and the bound chat session.
    QString runSessionKey() const;
    QString resolveAgentID() const;
    QCoro::Task<Expected<PreparedWebSocketRequest, ClientError>> prepareAgentWebSocketRequest(
        QString message, QList<ChatAttachment> images, QString sessionKey);
    // Registers the request as pending and sends it.
    void sendPreparedRequest(const PreparedWebSocketRequest& request, const QString& runId);

    // Ends the active run with an error: its requests are forgotten and its error callback runs.
    void failActiveChat(const QString& message);
    // Ends the run with that id with a whole reply (the HTTP road).
    void finishActiveChat(const QString& runId, const QString& text);
    // The final step of the run with that id; without any text it defers to the transcript.
    void completeRun(const QString& runId, const QJsonObject& payload, const QString& source);
    void mergeReasoning(const QJsonObject& payload, const QString& runId);
    // `replaces`: the text is the whole reply anew (the gateway's "replace"), not more of it.
    void applyTextDelta(const QString& text, const QString& runId, const QString& keys, bool replaces = false);
    // Whether an event of run `incoming` is of the active run; one that is not is logged with the
    // kind of message (`source`) that brought it.
    bool isActiveRun(const QString& incoming, const QString& source) const;

    // --- Stopping runs at the gateway
    // A closed socket does not stop a run at the gateway: it goes on to its end and holds the
    // next question of its session in the queue behind it. A cancel therefore asks the gateway
    // to abort the run before the socket closes; a run left by a lost socket is aborted, by its
    // session key, before the next request of that session goes out.
    // How long the next request of such a session waits for the gateway to answer the abort,
    // and how long a socket let go of stays open for the answer.
    static constexpr int abortAnswerLimitMs = 5000;
    // Ends once no socket the client let go of still waits for its answer (at most the limit
    // above). The gateway drops a request whose connection closes first: the application's end
    // waits for this.
    QCoro::Task<void> closingSocketsAnswered();
    // A run of the bound chat session may still go on at the gateway, left there by an earlier
    // run of the application that was cut off: the session's next send aborts it first.
    void noteBoundSessionMayStillRun();

    // --- Transcript fallback
    void scheduleTranscriptFallback(const QString& runId, const QString& reason);
    void cancelTranscriptFallback();
    bool isTranscriptFallbackRunning() const { return m_transcriptFallbackKey.has_value(); }
    std::optional<QString> transcriptFallbackKey() const { return m_transcriptFallbackKey; }
    // The newest assistant reply of the session written at or after sinceMs; reads files only.
    std::optional<QString> latestAssistantTranscriptText(const QString& sessionKey, qint64 sinceMs) const;
    // The transcript of a session; only a file inside that agent's sessions folder.
    std::optional<QUrl> transcriptFileURL(const QString& sessionKey) const;

    // --- HTTP responses road
    QCoro::Task<void> sendResponsesRequest(QString message, QList<ChatAttachment> attachments, QString runId);
    static std::optional<QUrl> responsesEndpointURL(const QUrl& wsURL);
    static QJsonArray responsesInputContent(const QString& message, const QList<ChatAttachment>& attachments);
    static std::optional<QString> responsesOutputText(const QByteArray& body);
    static std::optional<QString> responsesErrorText(const QByteArray& body);

    // --- Reading run payloads (no state)
    static std::optional<QString> nonEmptyString(const QJsonValue& value);
    static std::optional<QString> extractRunId(const QJsonObject& payload);
    static QString extractState(const QJsonObject& payload);
    static QString extractStream(const QJsonObject& payload);
    static QString joinContentParts(const QJsonArray& parts);
    static QString textValue(const QJsonValue& value);
    static QString findText(const QJsonValue& value, const QStringList& keys, const QStringList& containers);
    static std::optional<QString> reasoningStreamMarker(const QJsonObject& payload);
    static QJsonValue removingReasoningFields(const QJsonValue& value);
    static QString extractChatText(const QJsonObject& payload);
    static QString extractAgentDeltaText(const QJsonObject& payload);
    static QString extractReasoningText(const QJsonObject& payload);
    static QString extractErrorText(const QJsonValue& value, const QString& fallback);
    static QString mergeStreamText(const QString& existing, const QString& incoming);
    static QString sanitizeTranscriptText(const QString& text);
    // User-perceived characters (grapheme clusters).
    static qsizetype graphemeCount(const QString& text);

    static constexpr int streamProgressMinChars = 48;
    static constexpr int streamReasoningMinChars = 36;
    static constexpr std::chrono::milliseconds streamProgressMinInterval{100};
    static constexpr std::chrono::milliseconds streamReasoningMinInterval{100};

Q_SIGNALS:
    void connectionStateChanged(const OpenClawClient::ConnectionState& state);
    void configuredGatewayAddressChanged(const QString& address);
    void hasGatewayAddressConfiguredChanged(bool configured);
    void hasOpenClawConfigFileChanged(bool present);
    void gatewayURLDescriptionChanged(const QString& description);
    void sessionKeyDescriptionChanged(const QString& description);
    void hasTokenChanged(bool hasToken);
    void isConfigurationAvailableChanged(bool available);

protected:
    // Where the run events and agent responses go; the agent run handling builds on these.
    virtual void handleChatEvent(const QJsonObject& payload);
    virtual void handleAgentEvent(const QJsonObject& payload);
    virtual void handleChatSendResponse(const QString& requestID, const QString& localRunId, bool ok,
                                        const std::optional<QJsonObject>& payload,
                                        const std::optional<QJsonObject>& error);

    // Records a run as the active one (tests and send); a run without a serial gets one.
    void setActiveChat(std::optional<ActiveChat> chat);
    void addPendingRequest(const QString& requestID, const PendingRequest& request) {
        m_pendingRequests.insert(requestID, request);
    }
    QWebSocket* webSocket() const { return m_socket; }

private:
    void setConnectionState(const ConnectionState& state);
    void setConfigurationState(const QString& configuredAddress, bool hasConfigFile, const QString& urlDescription,
                               const QString& sessionKey, bool hasToken);
    void updateConfigurationAvailability();
    ClientError missingConfigurationError() const;

    void scheduleConnectTimeout();
    void handleConnectTimeout();
    // Ends an attempt that never got a connection: the state shows `text`, the socket goes.
    void failConnecting(const QString& text);
    void handleSocketOpen(QWebSocket* socket);
    void handleSocketClose(QWebSocket* socket);
    void handleSocketError(QWebSocket* socket, QAbstractSocket::SocketError error);
    // `closeCode`: the gateway's close code when it closed the socket.
    void reportSocketEnd(const QString& text, std::optional<int> closeCode = std::nullopt);
    void handleProbeTimeout(quint64 probeID);
    void handlePong(QWebSocket* socket, const QByteArray& payload);
    void clearProbe();
    // Lets go of a socket: it closes at once, or once the request of that id is answered.
    void retireSocket(QWebSocket* socket, const QString& awaitedResponseID = {});

    void handleEventFrame(const QJsonObject& frame);
    void handleResponseFrame(const QJsonObject& frame);
    // Answers the gateway's challenge once the device's credentials were read off the GUI thread.
    QCoro::Task<void> sendConnect(QString nonce);

    // Sends "chat.abort" for the session (and the run, when given); the request id, or empty
    // when the client cannot send now.
    QString sendChatAbort(const QString& sessionKey, const std::optional<QString>& runId);
    void handleChatAbortResponse(const QString& requestID, bool ok, const std::optional<QJsonObject>& payload,
                                 const std::optional<QJsonObject>& error);
    // Whether an event of run `incoming` waits for the gateway to say which run is ours.
    bool holdsBackEventsOf(const QString& incoming) const;
    void holdBack(bool isChatEvent, const QJsonObject& payload);
    // The gateway said which run is ours: its held-back events are handled, all others dropped.
    void confirmRunId();
    // The active run's request went out and the client lets go of it without an abort.
    void noteRunLeftRunning();
    // Aborts the session's work at the gateway and waits (bounded) for the answer.
    QCoro::Task<void> abortSessionWork(QString sessionKey);
    void endAbortWaits();

    void emitTextProgress(ActiveChat chat, bool force);
    void emitReasoningProgress(ActiveChat chat, bool force);
    // Ends the run of that serial: forgets its requests, fallback and deadline.
    void endRun(quint64 serial);
    // Ends the run of that serial without an outcome and tells its owner.
    void leaveRun(quint64 serial);
    void dropRunRequests(const QString& runId);
    void handleDeferralDeadline();
    // Whether a run event may belong to the active run: the gateway sends the events of
    // every session to every operator connection.
    bool isEventForActiveRun(const QJsonObject& payload) const;
    void runTranscriptAttempt();

    Options m_options;
    QString m_homeDirectory;
    SecretStore& m_secrets;
    OpenClawDeviceAuthStore m_deviceAuth;
    // The device the current socket's connect request presented.
    QString m_connectDeviceID;

    ConnectionState m_connectionState;
    QPointer<QWebSocket> m_socket;
    bool m_socketOpened = false;
    // The gateway refused the handshake on the current socket; its close follows and
    // must not replace the refusal's text.
    bool m_helloFailed = false;
    // The last refusal of the handshake may be tried again after this long (a gateway that is
    // still starting says so); a wait for the connection does, within its own limit.
    std::optional<int> m_refusalRetryAfterMs;
    // The peer accepted the current socket's TCP connection: the upgrade request went out.
    bool m_socketAccepted = false;
    // The last attempt ended the way a gateway that is still starting ends it without naming a
    // time: its port accepted, but the upgrade or the hello never came (a 503 in place of the
    // upgrade, a reset, a close before the hello). A wait tries again, as after a refusal.
    bool m_endedAsStarting = false;
    // The last attempt ran into the connect time limit without the gateway finishing the handshake.
    bool m_connectTimedOut = false;
    bool m_suppressCloseEvents = false;
    QHash<QString, PendingRequest> m_pendingRequests;
    std::optional<ActiveChat> m_activeChat;
    quint64 m_nextRunSerial = 1;
    // Ids of runs that ended here, newest last. The gateway goes on with a cancelled run
    // and sends its events to every connection: they must never be taken for a new run.
    QStringList m_endedRunIds;
    // The sessions whose runs may still go on at the gateway after the client let go of them.
    QSet<QString> m_sessionsLeftRunning;
    // The request whose answer the socket being let go of waits for before it closes.
    QString m_closeAfterResponseID;
    // The sockets let go of that wait for an answer before they close.
    QList<QPointer<QWebSocket>> m_closingSockets;
    // The waits for the answers of chat.abort requests, by request id.
    QHash<QString, std::shared_ptr<QPromise<void>>> m_abortAnswers;
    std::optional<QUuid> m_boundChatSessionID;
    QTimer m_deferralDeadline;
    std::optional<quint64> m_deferredRunSerial;  // the run the deadline watches
    QTimer m_transcriptTimer;
    std::optional<QString> m_transcriptFallbackKey;
    QString m_transcriptSessionKey;
    qint64 m_transcriptSinceMs = 0;
    int m_transcriptAttempts = 0;
    QTimer m_connectTimeout;
    QTimer m_probeTimeout;
    std::optional<quint64> m_activeProbeID;
    quint64 m_nextProbeID = 1;

    QString m_activeGatewayAddressOverride;
    std::optional<GatewayRuntimeOverride> m_activeGatewayRuntimeOverride;
    std::optional<GatewayConfig> m_gatewayConfig;

    QString m_configuredGatewayAddress;
    bool m_hasGatewayAddressConfigured = false;
    bool m_hasOpenClawConfigFile = false;
    QString m_gatewayURLDescription;
    QString m_sessionKeyDescription;
    bool m_hasToken = false;
    bool m_isConfigurationAvailable = false;
};

Q_DECLARE_METATYPE(OpenClawClient::ConnectionState)

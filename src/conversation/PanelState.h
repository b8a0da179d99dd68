#pragma once

#include "backend/BackendClient.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSessionStore.h"
#include "chat/ChatSessionSummary.h"
#include "chat/SessionHistory.h"
#include "platform/core/RetryBackOff.h"
#include "platform/core/ThreadAffinity.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AccessibilityPermissionManager;
class AppConfigStore;
class BackendRuntime;
class ClipboardSelectionMonitor;
class FrontmostApplicationTracker;
class LocalizationManager;
class OpenClawClient;
class OpenClawSSHTunnelManager;
class OperationSettingsStore;
class QKeyEvent;
class QTimer;
class SettingsStore;

// The chat surface's state: the composer's content, the sessions with their cached
// messages, the replies in flight and the transient banner. The main window and the
// floating panel show this one object. GUI thread only.
//
// A question goes to the local backend or, for the two OpenClaw targets, to the gateway
// client; its reply streams into the session's streaming message, is finished (reasoning
// split off, failures turned into error replies), saved after a short debounce and, for
// model targets, titled. Every asynchronous step holds the object through a QPointer and
// looks at the state again after each suspension.
class PanelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatAttachment> attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(QString questionInput READ questionInput WRITE setQuestionInput NOTIFY questionInputChanged)
    Q_PROPERTY(QList<ChatMessage> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(SessionHistory sessionHistory READ sessionHistory NOTIFY sessionHistoryChanged)
    Q_PROPERTY(std::optional<QUuid> activeSessionID READ activeSessionID NOTIFY activeSessionIDChanged)
    Q_PROPERTY(QList<QUuid> pendingReplyIDs READ pendingReplyIDs NOTIFY pendingReplyIDsChanged)
    Q_PROPERTY(QList<QUuid> revealingReplyIDs READ revealingReplyIDs NOTIFY revealingReplyIDsChanged)
    Q_PROPERTY(QUuid composerFocusToken READ composerFocusToken NOTIFY composerFocusTokenChanged)
    Q_PROPERTY(QUuid panelShowToken READ panelShowToken NOTIFY panelShowTokenChanged)
    Q_PROPERTY(
        std::optional<QUuid> scrollToNewQuestionID READ scrollToNewQuestionID NOTIFY scrollToNewQuestionIDChanged)
    Q_PROPERTY(std::optional<QUuid> scrollToRestoredBottomID READ scrollToRestoredBottomID NOTIFY
                   scrollToRestoredBottomIDChanged)
    Q_PROPERTY(double uiFontSize READ uiFontSize NOTIFY uiFontSizeChanged)
    Q_PROPERTY(std::optional<QString> currentSelection READ currentSelection NOTIFY currentSelectionChanged)
    Q_PROPERTY(bool isFloatingHistorySidebarVisible READ isFloatingHistorySidebarVisible WRITE
                   setFloatingHistorySidebarVisible NOTIFY isFloatingHistorySidebarVisibleChanged)
    Q_PROPERTY(std::optional<QString> composerTransientBannerText READ composerTransientBannerText NOTIFY
                   composerTransientBannerTextChanged)
    Q_PROPERTY(bool showBackfillAccessibilityGuide READ showBackfillAccessibilityGuide WRITE
                   setShowBackfillAccessibilityGuide NOTIFY showBackfillAccessibilityGuideChanged)
    Q_PROPERTY(bool isLoadingSession READ isLoadingSession NOTIFY isLoadingSessionChanged)
    Q_PROPERTY(bool isLoadingOlderMessages READ isLoadingOlderMessages NOTIFY isLoadingOlderMessagesChanged)
    Q_PROPERTY(QSet<QUuid> expandedUserMessageIDs READ expandedUserMessageIDs NOTIFY expandedUserMessageIDsChanged)
    Q_PROPERTY(std::optional<ChatMessage> activeStreamingAssistantMessage READ activeStreamingAssistantMessage NOTIFY
                   activeStreamingAssistantMessageChanged)
    Q_PROPERTY(std::optional<QUuid> scrollToAnchorAfterPrepend READ scrollToAnchorAfterPrepend NOTIFY
                   scrollToAnchorAfterPrependChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(ChatSessionStore::OpenStatus sessionStoreStatus READ sessionStoreStatus NOTIFY sessionStoreStatusChanged)
    Q_PROPERTY(bool isLoadingHistory READ isLoadingHistory NOTIFY isLoadingHistoryChanged)

public:
    // Everything one send carries, frozen when it is committed and copied into every step.
    struct SendContext {
        QUuid sessionID;
        QString requestQuestion;
        QString displayQuestion;
        std::optional<QString> quotedText;
        QList<ChatAttachment> attachments;
        QList<BackendClient::ConversationTurn> conversationTurns;
        QUuid userMessageID;
        QUuid assistantID;
        std::optional<BackendClient::ModelConfig> modelConfig;
        // Which request this is for its reply: a retry asks again under the same reply id, and
        // only the newest request's progress and end apply to the reply.
        quint64 requestGeneration = 0;
        friend bool operator==(const SendContext&, const SendContext&) = default;
    };

    // A reply text split into its reasoning and what is shown as the reply.
    struct ReasoningSplit {
        std::optional<QString> reasoning;
        QString visible;
        friend bool operator==(const ReasoningSplit&, const ReasoningSplit&) = default;
    };
    struct UntaggedThinking {
        std::optional<QString> reasoning;
        std::optional<QString> visible;  // present, even empty, when the untagged form applied
        friend bool operator==(const UntaggedThinking&, const UntaggedThinking&) = default;
    };

    // A request rebuilt from a stored user message.
    struct RetryRequest {
        QString request;
        std::optional<QString> quote;
        QList<ChatAttachment> attachments;
        friend bool operator==(const RetryRequest&, const RetryRequest&) = default;
    };

    // The exchange a title is asked for.
    struct TitleSource {
        ChatMessage user;
        ChatMessage assistant;
        QString key;
        friend bool operator==(const TitleSource&, const TitleSource&) = default;
    };

    // A send failure as the roads report it.
    struct SendFailure {
        QString domain;
        int code = 0;
        QString description;
        // The underlying errors' domains and codes, outermost first.
        QList<std::pair<QString, int>> underlying;
        static SendFailure fromBackend(const BackendError& error);
        friend bool operator==(const SendFailure&, const SendFailure&) = default;
    };

    // The collaborators; the application passes the shared ones, tests their own.
    struct Services {
        ChatSessionStore& sessionStore;
        AppConfigStore& appConfigStore;
        OpenClawClient& openClawClient;
        OperationSettingsStore& operationSettings;
        SettingsStore& settings;  // the conversation font size
        BackendRuntime& backendRuntime;
        OpenClawSSHTunnelManager& tunnelManager;
        FrontmostApplicationTracker& frontmostTracker;
        ClipboardSelectionMonitor& clipboardMonitor;
        AccessibilityPermissionManager& accessibility;
        // The interface language of what a failed save says about a database that could not be
        // opened; without it, the store's own description is shown.
        const LocalizationManager* localization = nullptr;
    };

    // Texts and limits.
    static inline const QString uiFontSizeKey = QStringLiteral("zumvel.ui_font_size");
    static constexpr double minUIFontSize = 14;
    static constexpr double maxUIFontSize = 24;
    static constexpr double defaultUIFontSize = 16;
    static constexpr quint64 persistDebounceNanoseconds = 250'000'000;
    // What a streaming reply has received reaches the store at least this often (its row alone),
    // so that a crash or a kill loses no more than that of it.
    static constexpr int receivedReplySaveIntervalMs = 1000;
    // The longest a flush waits for the newest page of a chat sent into while it loaded, well
    // within the quit's limit for its saves.
    static constexpr int firstPageWaitAtFlushMs = 2000;
    static constexpr quint64 bannerNanoseconds = 3'000'000'000;
    static constexpr quint64 openClawNoticeNanoseconds = 5'000'000'000;
    static constexpr int openClawConnectLimitMs = 12000;
    // While the gateway answers that it is still starting.
    static constexpr int openClawStartingLimitMs = 60000;
    // How long a connection's end on the cloud road waits to learn that the tunnel's ssh ended.
    static constexpr int tunnelEndNoticeLimitMs = 2000;
    static constexpr int sessionPageSize = 30;
    static constexpr int maxCachedSessionCount = 6;
    // The chats not open keep their messages cached up to this many characters of text together:
    // a chat left with a reply of megabytes gives them back (it is read from the store again when
    // opened), while ordinary chats stay cached.
    static constexpr qsizetype maxCachedCharactersBesideActive = 1024 * 1024;
    static constexpr int sessionTitleMaxLength = 20;
    static inline const QString untitledSessionTitle = QStringLiteral("新对话");
    static inline const QString olderUntitledSessionTitle = QStringLiteral("新会话");
    static inline const QString noContentText = QStringLiteral("未返回内容");
    static inline const QString openClawBusyText = QStringLiteral("OpenClaw 仍在处理上一条请求，请先等待完成或停止。");
    // A send refused because the target's API key is in a keyring that cannot be read now.
    static inline const QString keyringKeyUnreadableText =
        QStringLiteral("无法从系统密钥环读取当前模型的 API Key，无法发送。请解锁密钥环或确认其服务正在运行后重试。");

    explicit PanelState(Services services, QObject* parent = nullptr);
    ~PanelState() override;

    // The one instance over the shared collaborators, created on first use.
    static PanelState& shared();
    static Services standardServices();

    // --- Published state
    QList<ChatAttachment> attachments() const { return m_attachments; }
    void setAttachments(const QList<ChatAttachment>& attachments);
    QString questionInput() const { return m_questionInput; }
    void setQuestionInput(const QString& text);
    QList<ChatMessage> messages() const { return m_messages; }
    SessionHistory sessionHistory() const { return m_sessionHistory; }
    std::optional<QUuid> activeSessionID() const { return m_activeSessionID; }
    QList<QUuid> pendingReplyIDs() const { return m_pendingReplyIDs; }
    // The pending replies that have ended (all of their text arrived) and are still being shown
    // piece by piece: each stays pending until it is shown whole, but what
    // it says is complete (a screen reader is told it ended once it is shown whole).
    QList<QUuid> revealingReplyIDs() const { return m_deferredEnds.keys(); }
    // Whether the reply's last request failed: its failure line shows under what had arrived, or
    // in its place. False again once it is asked anew.
    bool replyFailed(const QUuid& replyID) const { return m_failedReplyIDs.contains(replyID); }
    QUuid composerFocusToken() const { return m_composerFocusToken; }
    QUuid panelShowToken() const { return m_panelShowToken; }
    std::optional<QUuid> scrollToNewQuestionID() const { return m_scrollToNewQuestionID; }
    std::optional<QUuid> scrollToRestoredBottomID() const { return m_scrollToRestoredBottomID; }
    double uiFontSize() const { return m_uiFontSize; }
    std::optional<QString> currentSelection() const { return m_currentSelection; }
    std::optional<QDateTime> selectionCapturedAt() const { return m_selectionCapturedAt; }
    // The delegate stores a captured text with its time; nothing clears both.
    void setCurrentSelection(const std::optional<QString>& text, const std::optional<QDateTime>& capturedAt);
    bool isFloatingHistorySidebarVisible() const { return m_isFloatingHistorySidebarVisible; }
    void setFloatingHistorySidebarVisible(bool visible);
    std::optional<QString> composerTransientBannerText() const { return m_composerTransientBannerText; }
    bool showBackfillAccessibilityGuide() const { return m_showBackfillAccessibilityGuide; }
    void setShowBackfillAccessibilityGuide(bool show);
    bool isLoadingSession() const { return m_isLoadingSession; }
    bool isLoadingOlderMessages() const { return m_isLoadingOlderMessages; }
    QSet<QUuid> expandedUserMessageIDs() const { return m_expandedUserMessageIDs; }
    std::optional<ChatMessage> activeStreamingAssistantMessage() const { return m_activeStreamingAssistantMessage; }
    std::optional<QUuid> scrollToAnchorAfterPrepend() const { return m_scrollToAnchorAfterPrepend; }
    // What the store's last user switch left open, taken when the history loads: whether the
    // history can be read and saved, and where its file is.
    ChatSessionStore::OpenStatus sessionStoreStatus() const { return m_sessionStoreStatus; }
    // The history is being read (or its store is reading every page first): an empty
    // sessionHistory() is then no empty history.
    bool isLoadingHistory() const { return m_historyLoads > 0; }
    // The message at the centre of the list that handles scrolling, so that the list taking
    // over (main window or floating panel) opens at the same place. Only the message lists
    // write and read it, so it is not published.
    std::optional<QUuid> visibleCenterMessageID() const { return m_visibleCenterMessageID; }
    void setVisibleCenterMessageID(const std::optional<QUuid>& id) { m_visibleCenterMessageID = id; }
    // The scroll requests are one-shot: the message list that handles scrolling sets each back
    // to none when it acts on it.
    void setScrollToRestoredBottomID(const std::optional<QUuid>& id) {
        publish(m_scrollToRestoredBottomID, id, &PanelState::scrollToRestoredBottomIDChanged);
    }
    void setScrollToAnchorAfterPrepend(const std::optional<QUuid>& id) {
        publish(m_scrollToAnchorAfterPrepend, id, &PanelState::scrollToAnchorAfterPrependChanged);
    }
    void setScrollToNewQuestionID(const std::optional<QUuid>& id) {
        publish(m_scrollToNewQuestionID, id, &PanelState::scrollToNewQuestionIDChanged);
    }

    // --- Lifecycle
    // After the stores switched to another user (or none): drops the previous user's
    // sessions, caches, pending saves and titles and the composer, then loads the history.
    void reloadForCurrentUser();
    // Writes every save still waiting in its debounce and, once more, every session whose last
    // save failed, and waits for the writes already handed to the store. Sign-in, sign-out and
    // quit await it before the stores switch users or the process ends.
    QCoro::Task<void> flushPendingSaves();
    void stopReply();
    // Why the running replies are left: the line under each says which.
    enum class Leaving { quit, signOut };
    // The application quits, or the user signs out: every reply still running, in any session, is
    // left where it stands, as a stop leaves it (its streamed text kept, no title asked), with the
    // line of a reply cut short under it (or, when its question never went out, the line that says
    // so), which names what cut it, and its session's save is scheduled for the flush that follows;
    // the store is told it closes soon.
    void leaveRunningReplies(Leaving why);
    // The process ends now, with no event loop to come (the display went away): what every
    // running reply has received is handed to the store with the line of a reply cut short, and
    // so is every save still waiting (in its debounce, or failed). The store's close, which waits
    // for its queue, writes them. Nothing is published.
    void handOverSavesAtOnce();
    bool canSend() const;
    std::optional<QString> trimmedSelection() const;
    void removeAttachment(int index);
    void showTransientBanner(const QString& text, quint64 durationNanoseconds);
    void expireStaleSelection();
    // Clamps to 14…24, stores a real change; returns the size before the call.
    double setUIFontSize(double size);
    // The floating panel was shown.
    void panelShown();
    // The application quits: the cloud tunnel's ssh is sent terminate, without waiting for it;
    // it would otherwise outlive the process, whose exit runs no destructor.
    void stopOpenClawTunnel();
    // The application quits: ends once the gateway has answered the stop of the agent run that
    // the quit left (it drops a request whose connection closes first), or at the client's limit.
    QCoro::Task<void> settleOpenClawStop();
    // Asks the composer to take the keyboard focus (a new composerFocusToken).
    void requestComposerFocus() { renewComposerFocusToken(); }

    // --- Sending
    void sendTapped();
    std::optional<SendContext> makeSendContext();
    void commitSend(const SendContext& context);
    QCoro::Task<void> performSend(SendContext context);
    // Reads the target's key from the keyring off the GUI thread, then sends once it is in memory.
    QCoro::Task<void> sendAfterRereadingKey(QString providerID);
    static QString turnText(const ChatMessage& message);
    static QList<BackendClient::ConversationTurn> conversationTurns(const QList<ChatMessage>& messages, int maxTurns,
                                                                    int characterBudget, int summaryBudget);
    static std::optional<QString> earlierConversationSummary(const QList<ChatMessage>& messages, int budget);
    static RetryRequest retryRequest(const ChatMessage& message);
    static QString quoteBlock(const QString& quote);
    void appendMessage(ChatMessage message, const QUuid& sessionID);
    std::optional<ChatMessage> assistantMessage(const QUuid& id, const QUuid& sessionID) const;
    void setStreamingAssistantMessage(const std::optional<ChatMessage>& message, const QUuid& sessionID);
    void markReplyPending(const QUuid& replyID, const QUuid& sessionID);

    // --- Reply finishing (both roads)
    void applyTextProgress(const QString& text, const QUuid& replyID, const SendContext& context);
    void applyReasoningProgress(const QString& text, const QUuid& replyID, const QUuid& sessionID);
    // The roads hand their progress over here: it is applied at once when the last application is
    // far enough behind, else the newest text waits and is applied once for all that came meanwhile.
    // An application costs what the whole reply holds (its reasoning split, its display), so a
    // reply streamed at full speed would otherwise take the GUI thread whole as it grows.
    void queueTextProgress(const QString& text, const SendContext& context);
    void queueReasoningProgress(const QString& text, const SendContext& context);
    void scheduleQueuedProgress();
    void applyQueuedProgress();
    // Applies what waits for the reply now (before its end is written); or forgets it (a stop).
    void flushQueuedProgress(const QUuid& replyID);
    void dropQueuedProgress(const QUuid& replyID);
    // A reply that ends while the text still to be shown is far ahead of what is shown keeps
    // streaming what it received, piece by piece as before, and `end` runs once all of it is
    // shown (or at once when the reply is stopped): shown whole at once, megabytes of it would
    // hold the window for seconds. True when the end waits.
    bool deferEndUntilShown(const QUuid& replyID, std::function<void()> end);
    // The end that waited for the reply to be shown, no longer waiting (none when none waited).
    std::function<void()> takeDeferredEnd(const QUuid& replyID);
    void finishPendingReply(const QUuid& replyID, const std::optional<QUuid>& sessionID);
    bool consumeStoppedReply(const QUuid& replyID);
    void renderFinalReply(const QString& text, const QUuid& replyID, const QUuid& sessionID,
                          const std::optional<QString>& warning);
    void mergeStreamingMessage(const QUuid& replyID, const QUuid& sessionID, QList<ChatMessage>& messages) const;
    void markReplyStopped(const QUuid& replyID, const QUuid& sessionID);
    // The session's messages as its save writes them.
    QList<ChatMessage> withRunningRepliesCutShort(const QUuid& sessionID) const;
    // Whether a running reply's question has gone to the model or agent: not while it waits for
    // its chat's first page or for the agent's connection.
    bool questionWentOut(const QUuid& replyID, const QUuid& sessionID) const;
    // A reply left at a quit or a sign-out gets the line that says so under what it kept.
    void markLeftReply(const QUuid& replyID, const QUuid& sessionID, const QString& line);
    void handleSendFailure(const SendFailure& failure, const SendContext& context);
    static QString sendFailureText(const SendFailure& failure);
    static QString classifyProviderError(const QString& message);
    static QString failureDisplayText(const QString& text);
    void applySendFailure(const QString& text, const QUuid& replyID, const SendContext& context);

    // --- Reasoning separation (pure)
    static ReasoningSplit splitReasoning(const QString& text, bool isFinal);
    // The text a streaming reply shows: `visible`, its split from the `received` text, with the
    // line break that ends the received text's last line when it ends there.
    static QString streamedShownText(QString visible, const QString& received);
    static UntaggedThinking splitUntaggedThinking(const QString& text, bool isFinal);
    static QString stripThinkingMarkerLines(const QString& text);
    static bool isThinkingMarkerLine(const QString& line);

    // --- Sessions
    int visibleStartIndex(const QUuid& sessionID) const;
    QList<ChatMessage> visibleMessages(const QUuid& sessionID) const;
    void resetVisibleWindow(const QUuid& sessionID);
    void touchSessionCache(const QUuid& sessionID);
    void setSessionMessages(const QList<ChatMessage>& messages, const QUuid& sessionID);
    void evictSessionCachesIfNeeded();
    bool sessionCachesOverBudget() const;
    bool canEvictSessionCache(const QUuid& sessionID) const;
    void refreshActiveSessionView();
    void selectSession(const QUuid& sessionID);
    // A page already read for the session (its newest, read with the history) is shown at once;
    // without one the page is read.
    QCoro::Task<void> loadSessionMessages(QUuid sessionID,
                                          std::optional<ChatSessionStore::MessagePage> pageRead = std::nullopt);
    void loadOlderMessagesIfNeeded();
    QCoro::Task<void> loadOlderMessagePage(QUuid sessionID, int beforeSortIndex, QUuid anchorMessageID);
    QUuid startNewSession();
    std::optional<QUuid> firstEmptyCachedSessionID() const;
    void removeEmptySessions(const QUuid& except);
    void upsertSessionSummary(const QUuid& id, const QString& title, const QDateTime& createdAt,
                              const QDateTime& updatedAt);
    QCoro::Task<void> loadSessionHistory();
    // Lists what a load read and selects its first chat, unless this run already shows one.
    void applyLoadedHistory(ChatSessionStore::HistoryWithNewestPage read);
    // Counts a history load from when it is scheduled (or starts) until it ends.
    void countHistoryLoad(int change);
    ChatMessage displayMessage(const ChatMessage& message) const;
    bool hasEarlierMessages(const QUuid& sessionID) const;
    void schedulePrerender(const QList<ChatMessage>& messages);
    // Cached messages of a session (tests, views); empty when not cached.
    std::optional<QList<ChatMessage>> cachedMessages(const QUuid& sessionID) const;
    bool isSessionFullyLoaded(const QUuid& sessionID) const { return m_sessionFullyLoaded.contains(sessionID); }
    QList<QUuid> sessionCacheTouchOrder() const { return m_sessionCacheTouchOrder; }

    // --- Persistence and deletion
    void schedulePersist(const QUuid& sessionID);
    // As schedulePersist(), and handed to the store now, without the debounce.
    void persistAtOnce(const QUuid& sessionID);
    QString sessionTitle(const QUuid& sessionID) const;
    void deleteSession(const QUuid& sessionID);
    void removeSessionLocally(const QUuid& sessionID);
    bool hasPendingPersist(const QUuid& sessionID) const { return m_pendingPersistTasksBySession.contains(sessionID); }
    // The session's last save failed and nothing newer has reached the store yet.
    bool isUnsaved(const QUuid& sessionID) const { return m_unsavedSessions.contains(sessionID); }

    // --- Titles
    void scheduleTitleGenerationIfNeeded(const SendContext& context);
    std::optional<TitleSource> titleGenerationSource(const SendContext& context) const;
    std::optional<TitleSource> nextTitleSource(const QUuid& sessionID) const;
    static QString titlePrompt(const QString& question, const QString& reply);
    static QString titleSnippet(const QString& text, int limit);
    static std::optional<QString> sanitizeGeneratedTitle(const QString& text);
    void applyGeneratedTitle(const QString& title, const QUuid& sessionID);
    static bool isUntitled(const QString& title);

    // --- OpenClaw road
    bool prepareOpenClawConnection(bool connect);
    // For a send to the agent it was asked of, whatever the picker shows meanwhile.
    QCoro::Task<bool> prepareOpenClawConnectionForSend(QString agentID, bool connect);
    bool applyLocalGateway(const QString& address, const std::optional<QJsonObject>& gatewayJSON,
                           const std::optional<QString>& authCacheKey, bool connect);
    // `forSend`: the send's agent is kept even when the picker has moved since.
    QCoro::Task<bool> prepareCloudGateway(QString agentID, bool connect, bool forSend = false);
    // Once no send or run uses the connection, it follows the picker: a tunnel kept for a send of
    // the cloud agent is let go of when another agent is picked by then.
    void followPickedAgentWhenFree();
    void showOpenClawConnectingNotice(bool show);
    static QString openClawMessageText(const SendContext& context);
    QCoro::Task<void> runOpenClawSend(SendContext context);
    // `agentID`: the agent the run was asked of, whatever the picker shows by now.
    void handleOpenClawError(const QString& text, const SendContext& context, const QString& agentID);
    // The tunnel goes once no stop sent through it still waits for the gateway's answer (the
    // gateway drops a request whose connection closes first, and the run would go on), unless the
    // cloud agent is picked again by then.
    QCoro::Task<void> stopTunnelWhenAbortsAnswered();
    // The server could not pass a connection of the tunnel on to the gateway: a connection that
    // waits on it ends with the server's words instead of being taken for a gateway that starts.
    void failConnectionAtForwardRefusal(const QString& gatewayAddress, int remotePort, const QString& refusal);
    // Whether the reply before this send's question is one the application's end cut short: its
    // run may still go on at the gateway.
    bool followsCutReply(const SendContext& context) const;

    // --- Message actions
    void toggleUserMessageExpansion(const QUuid& messageID);
    void copyAssistantMessage(const QUuid& messageID);
    void backfillAssistantMessage(const QUuid& messageID);
    void backfillContent(const QString& text);
    void copyContent(const QString& text);
    void setAssistantFeedback(const QUuid& messageID, ChatMessage::AssistantFeedback feedback);
    void retryAssistantMessage(const QUuid& messageID);
    void addPastedImages(const QList<QImage>& images);
    bool handleFontSizeShortcut(const QKeyEvent& event);
    void performBackfill(const QString& text);
    void resetAssistantMessageForRetry(const QUuid& messageID, const QUuid& sessionID);
    static QString removingCopyTags(const QString& text);

    // --- Pre-rendering (any thread)
    static void prerenderAssistantMessages(const QList<ChatMessage>& messages, double fontSize);

    // --- Text helpers
    // User-perceived characters (grapheme clusters).
    static qsizetype characterCount(const QString& text);
    static QString characterPrefix(const QString& text, qsizetype count);

Q_SIGNALS:
    void attachmentsChanged();
    void questionInputChanged();
    void messagesChanged();
    void sessionHistoryChanged();
    void activeSessionIDChanged();
    void pendingReplyIDsChanged();
    void revealingReplyIDsChanged();
    void composerFocusTokenChanged();
    void panelShowTokenChanged();
    void scrollToNewQuestionIDChanged();
    void scrollToRestoredBottomIDChanged();
    void uiFontSizeChanged();
    void currentSelectionChanged();
    void isFloatingHistorySidebarVisibleChanged();
    void composerTransientBannerTextChanged();
    void showBackfillAccessibilityGuideChanged();
    void isLoadingSessionChanged();
    void isLoadingOlderMessagesChanged();
    void expandedUserMessageIDsChanged();
    void activeStreamingAssistantMessageChanged();
    void scrollToAnchorAfterPrependChanged();
    void canSendChanged();
    void sessionStoreStatusChanged();
    void isLoadingHistoryChanged();
    // Internal: the last write handed to the store has completed.
    void persistWritesDrained();
    // Internal: a chat's newest page has been read and applied to what was sent into it meanwhile.
    void firstPageApplied();

private:
    void selectSession(const QUuid& sessionID, std::optional<ChatSessionStore::MessagePage> pageRead);
    struct SaveRecord {
        QUuid sessionID;
        QString title;
        QDateTime createdAt;
        QDateTime updatedAt;
        QList<ChatMessage> messages;
    };
    struct PersistJob;

    template <class T>
    void publish(T& member, const T& value, void (PanelState::*signal)()) {
        ZUMVEL_ASSERT_OWN_THREAD(this);
        if (member == value)
            return;
        member = value;
        Q_EMIT(this->*signal)();
    }
    void updateCanSend();
    void setMessages(const QList<ChatMessage>& messages) {
        publish(m_messages, messages, &PanelState::messagesChanged);
    }
    void setSessionHistory(const SessionHistory& history);
    void setActiveSessionID(const std::optional<QUuid>& id);
    void setPendingReplyIDs(const QList<QUuid>& ids) {
        publish(m_pendingReplyIDs, ids, &PanelState::pendingReplyIDsChanged);
    }
    void setActiveStreamingAssistantMessage(const std::optional<ChatMessage>& message) {
        publish(m_activeStreamingAssistantMessage, message, &PanelState::activeStreamingAssistantMessageChanged);
    }
    void setLoadingSession(bool loading) { publish(m_isLoadingSession, loading, &PanelState::isLoadingSessionChanged); }
    void setLoadingOlderMessages(bool loading) {
        publish(m_isLoadingOlderMessages, loading, &PanelState::isLoadingOlderMessagesChanged);
    }
    void renewComposerFocusToken();
    void renewPanelShowToken();
    void setBannerText(const std::optional<QString>& text) {
        publish(m_composerTransientBannerText, text, &PanelState::composerTransientBannerTextChanged);
    }

    void startSendTask(const SendContext& context);
    QCoro::Task<void> runLocalBackendSend(SendContext context);
    void finishReply(const QString& text, const std::optional<QString>& warning, const SendContext& context);
    bool acceptsProgress(const QUuid& replyID, const QUuid& sessionID, ChatMessage& target) const;
    QList<ChatMessage> mergeLoadedPage(const ChatSessionStore::MessagePage& page, const QUuid& sessionID,
                                       bool& renumbered) const;
    void startPersistWrite(const std::shared_ptr<PersistJob>& job);
    // A streaming reply's received text and reasoning, as the roads hand them over, kept for its
    // saves while it streams (see receivedReplySaveIntervalMs).
    void noteReceived(const SendContext& context, const QString* text, const QString* reasoning);
    void saveReceivedReplies();
    void saveReceivedReply(const QUuid& replyID);
    QCoro::Task<void> writeReceivedReply(QUuid replyID, QUuid sessionID, std::function<ChatMessage()> make);
    // The rows of the session's replies that their saves as they stream write: a save of the
    // whole session leaves them as stored.
    QSet<QUuid> rowsSavedAsTheyStream(const QUuid& sessionID) const;
    // A send into a chat whose stored messages are still being read goes once they are, with the
    // turns the user then sees.
    void sendAfterFirstPage(SendContext context);
    static void cancelPersistJob(const std::shared_ptr<PersistJob>& job);
    QCoro::Task<void> writePersistJob(std::shared_ptr<PersistJob> job);
    QCoro::Task<void> runDeleteSession(QUuid sessionID);
    QCoro::Task<void> runTitleGeneration(SendContext context, QString prompt, quint64 token);
    void onSelectedChatTargetChanged(const QString& id);
    void onAgentConfigsChanged();
    bool hasActiveOpenClawRun() const;
    // An agent send counts from its acceptance, while it still waits for the tunnel or the
    // connection, until the client has recorded its run.
    bool isOpenClawBusy() const { return hasActiveOpenClawRun() || m_waitingOpenClawRequest.has_value(); }
    void beginRequest(const SendContext& context);
    bool isCurrentRequest(const SendContext& context) const;
    bool isWaitingOpenClawSend(const SendContext& context) const {
        return m_waitingOpenClawRequest == context.requestGeneration;
    }
    void releaseOpenClawWait(const SendContext& context);
    // True when the send has been stopped or replaced before its run started; consumes the stop.
    bool endIfStoppedBeforeRun(const SendContext& context);
    // The key's text in the interface language; without the application's texts, the language
    // is read from the same settings.
    QString interfaceText(const QString& key) const;
    // The cloud road's connection ended under an agent run: when the tunnel's ssh ended (it may
    // be seen just after the socket's end), the run fails with that, and ssh's words.
    QCoro::Task<void> failAfterTunnelCheck(QString text, SendContext context);
    void failWithTunnelCause(QString text, const SendContext& context);
    // A Stop of a reply whose tunnel is being checked ends it with its failure; false for others.
    bool endTunnelCheckAtStop(const QUuid& replyID);
    void releaseDeletionHold(const QUuid& sessionID, bool deleted);
    void stopPendingReply(const QUuid& replyID, const std::optional<QUuid>& sessionID);
    // Whether the client's agent run is the one this reply started.
    bool ownsOpenClawRun(const QUuid& replyID) const;
    // The client let go of the reply's run without an outcome: the reply ends as a stop leaves it.
    void endLeftOpenClawReply(const SendContext& context);
    // Hands the current state of every unsaved session to the store, skipping those that have
    // a save of their own under way or a delete in flight; returns how many it handed over.
    int retryUnsavedSessions();
    void armSaveRetry();
    void forgetUnsavedSessions();

    Services m_services;
    BackendClient m_backendClient{3600};

    // Published
    QList<ChatAttachment> m_attachments;
    QString m_questionInput;
    QList<ChatMessage> m_messages;
    SessionHistory m_sessionHistory;
    std::optional<QUuid> m_activeSessionID;
    QList<QUuid> m_pendingReplyIDs;
    QUuid m_composerFocusToken = QUuid::createUuid();
    QUuid m_panelShowToken = QUuid::createUuid();
    std::optional<QUuid> m_scrollToNewQuestionID;
    std::optional<QUuid> m_scrollToRestoredBottomID;
    double m_uiFontSize = defaultUIFontSize;
    std::optional<QString> m_currentSelection;
    std::optional<QDateTime> m_selectionCapturedAt;
    bool m_isFloatingHistorySidebarVisible = false;
    std::optional<QString> m_composerTransientBannerText;
    bool m_showBackfillAccessibilityGuide = false;
    bool m_isLoadingSession = false;
    bool m_isLoadingOlderMessages = false;
    QSet<QUuid> m_expandedUserMessageIDs;
    std::optional<ChatMessage> m_activeStreamingAssistantMessage;
    std::optional<QUuid> m_scrollToAnchorAfterPrepend;
    bool m_canSend = false;
    bool m_isRereadingAPIKey = false;
    ChatSessionStore::OpenStatus m_sessionStoreStatus;
    std::optional<QUuid> m_visibleCenterMessageID;
    // History loads scheduled or under way.
    int m_historyLoads = 0;

    // Per session and per reply
    QSet<QUuid> m_stoppedReplyIDs;
    QSet<QUuid> m_failedReplyIDs;
    // Per reply, the generation of its newest request; an entry lives until that request ends.
    QHash<QUuid, quint64> m_currentRequestByReplyID;
    // Each reply's running request to the local backend: its stop, and what hands on at once all
    // that the request has read, held back by the client's throttle and by this side's.
    struct BackendStream {
        std::shared_ptr<BackendClient::StreamStop> stop;
        std::function<void()> handOnRead;
    };
    QHash<QUuid, BackendStream> m_backendStreams;
    // Progress waiting to be applied, per reply: the newest text and reasoning, in their order.
    struct QueuedProgress {
        SendContext context;
        std::optional<QString> text;
        std::optional<QString> reasoning;
        bool reasoningLast = false;
    };
    QHash<QUuid, QueuedProgress> m_queuedProgress;
    // Per streaming reply, how much of its text (as received) the last application showed.
    QHash<QUuid, qsizetype> m_appliedProgressLength;
    // While a reply's end folds in the progress that had not been shown yet: the streaming copy
    // takes it without being published, as the end publishes the reply whole right after.
    bool m_foldingQueuedProgress = false;
    // The ends of replies whose received text is still being shown (see deferEndUntilShown).
    QHash<QUuid, std::function<void()>> m_deferredEnds;
    // While running replies are left (a quit, a sign-out): their ends come whole at once.
    bool m_endingAtOnce = false;
    QTimer* m_progressTimer = nullptr;
    QElapsedTimer m_progressClock;
    qint64 m_progressReadyAtMs = 0;  // on m_progressClock: when the next application may run
    quint64 m_nextRequestGeneration = 1;
    // The generation of the agent send that was accepted and has no run in the client yet.
    std::optional<quint64> m_waitingOpenClawRequest;
    // The reply whose send started the client's run, by the run's serial.
    struct OpenClawRunOwner {
        quint64 serial = 0;
        QUuid replyID;
    };
    std::optional<OpenClawRunOwner> m_openClawRunOwner;
    // Replies whose connection ended, waiting for the tunnel's end to tell the cause.
    struct TunnelCheck {
        QString text;
        SendContext context;
    };
    QHash<QUuid, TunnelCheck> m_tunnelChecks;
    // Sessions whose delete the store is working on, with the number of deletes in flight:
    // their saves wait until the delete reports.
    QHash<QUuid, int> m_deletionsInFlightBySession;
    QSet<QUuid> m_sessionFullyLoaded;
    QHash<QUuid, QList<ChatMessage>> m_sessionMessagesByID;
    QHash<QUuid, int> m_sessionVisibleStartIndexByID;
    QList<QUuid> m_sessionCacheTouchOrder;
    QHash<QUuid, ChatMessage> m_streamingAssistantMessageBySession;
    QHash<QUuid, QDateTime> m_sessionCreatedAtByID;
    QHash<QUuid, QList<QUuid>> m_pendingReplyIDsBySession;
    QHash<QUuid, QUuid> m_pendingReplySessionByReplyID;
    QHash<QUuid, std::shared_ptr<PersistJob>> m_pendingPersistTasksBySession;
    QHash<QUuid, quint64> m_pendingTitleGenerationTasksBySession;
    QHash<QUuid, QSet<QString>> m_titleGenerationAttemptedSourceKeysBySession;
    std::optional<QUuid> m_pendingSessionActivationID;
    // Sessions selected before they were cached whose newest page has not been applied yet;
    // messages stored into one meanwhile are merged with that page when it arrives.
    QSet<QUuid> m_sessionsAwaitingFirstPage;
    QList<QMetaObject::Connection> m_subscriptions;
    std::optional<QString> m_lastSelectedChatTargetID;
    quint64 m_nextTaskToken = 1;
    int m_persistWritesInFlight = 0;
    // Sessions whose last save failed, with the update time of that save: the store may hold
    // less than the cache (nothing at all for a new session) until one succeeds.
    QHash<QUuid, QDateTime> m_unsavedSessions;
    // Sessions whose save failed are written again on this back-off.
    std::unique_ptr<RetryBackOff> m_saveRetry;
    // Per streaming reply, what it has received, for the saves of its row as it streams.
    struct ReceivedReply {
        QUuid sessionID;
        std::optional<QString> text;
        std::optional<QString> reasoning;
        QString cutShortLine;  // in the interface language of the reply's start
        bool changed = false;  // received more since its last save was handed over
        bool writing = false;  // a save of it is in the store's queue
        bool saved = false;    // a save of it was handed over: its row is the streaming saves' own
        QElapsedTimer sinceHandedOver;
    };
    QHash<QUuid, ReceivedReply> m_receivedReplies;
    QTimer* m_receivedReplySaveTimer = nullptr;
    // Sends into chats whose stored messages were still being read, by session.
    QHash<QUuid, SendContext> m_sendsAwaitingFirstPage;
};

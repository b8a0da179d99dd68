// The object itself: creation, the published setters, the per-user reset, stopping,
// the composer tests, the banner, the selection expiry and the font size.
#include "conversation/PanelState.h"

#include "backend/BackendRuntime.h"
#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "openclaw/OpenClawClient.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr QStringView kTag = u"PanelState";

}  // namespace

PanelState::PanelState(Services services, QObject* parent) : QObject(parent), m_services(services) {
    // A stored size of 0 or less (or none) leaves the default; nothing is written back.
    const double stored = m_services.settings.value(uiFontSizeKey).toDouble();
    if (stored > 0)
        m_uiFontSize = std::clamp(stored, minUIFontSize, maxUIFontSize);

    QPointer<PanelState> self(this);
    countHistoryLoad(+1);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->loadSessionHistory();
        self->countHistoryLoad(-1);
    });

    connect(&m_services.tunnelManager, &OpenClawSSHTunnelManager::forwardRefused, this,
            &PanelState::failConnectionAtForwardRefusal);
    prepareOpenClawConnection(OpenClawAgent::isAgentID(m_services.appConfigStore.selectedChatTargetID()));

    // Both subscriptions deliver the current value at once, as the store's observers expect.
    m_subscriptions.append(connect(&m_services.appConfigStore, &AppConfigStore::selectedChatTargetIDChanged, this,
                                   &PanelState::onSelectedChatTargetChanged));
    m_subscriptions.append(connect(&m_services.appConfigStore, &AppConfigStore::agentConfigsChanged, this,
                                   &PanelState::onAgentConfigsChanged));
    connect(&m_services.operationSettings, &OperationSettingsStore::autoQuoteSelectionEnabledChanged, this,
            &PanelState::updateCanSend);
    onSelectedChatTargetChanged(m_services.appConfigStore.selectedChatTargetID());
    onAgentConfigsChanged();
}

PanelState::~PanelState() {
    // A request still running ends with its state: its coroutine, resumed by the close on a later
    // turn, finds the state gone and touches nothing of it (the client it was made by included).
    for (const BackendStream& stream : std::as_const(m_backendStreams)) {
        if (stream.stop)
            stream.stop->abandon();
    }
}

PanelState::Services PanelState::standardServices() {
    return Services{ChatSessionStore::shared(),
                    AppConfigStore::shared(),
                    OpenClawClient::shared(),
                    OperationSettingsStore::shared(),
                    SettingsStore::standard(),
                    BackendRuntime::shared(),
                    OpenClawSSHTunnelManager::shared(),
                    FrontmostApplicationTracker::shared(),
                    ClipboardSelectionMonitor::shared(),
                    AccessibilityPermissionManager::shared(),
                    &LocalizationManager::shared()};
}

PanelState& PanelState::shared() {
    static PanelState* state = new PanelState(standardServices(), QCoreApplication::instance());
    return *state;
}

void PanelState::onSelectedChatTargetChanged(const QString& id) {
    if (m_lastSelectedChatTargetID == id)
        return;
    m_lastSelectedChatTargetID = id;
    // A send waiting for its connection keeps it: the connection follows once it is free.
    if (OpenClawAgent::isAgentID(OpenClawAgent::canonicalID(id)) && !isOpenClawBusy())
        prepareOpenClawConnection(true);
}

void PanelState::onAgentConfigsChanged() {
    if (!isOpenClawBusy())
        prepareOpenClawConnection(OpenClawAgent::isAgentID(m_services.appConfigStore.selectedChatTargetID()));
}

bool PanelState::hasActiveOpenClawRun() const {
    return m_services.openClawClient.activeChat().has_value();
}

// --- Published setters

void PanelState::setAttachments(const QList<ChatAttachment>& attachments) {
    publish(m_attachments, attachments, &PanelState::attachmentsChanged);
    updateCanSend();
}

void PanelState::setQuestionInput(const QString& text) {
    publish(m_questionInput, text, &PanelState::questionInputChanged);
    updateCanSend();
}

void PanelState::setCurrentSelection(const std::optional<QString>& text, const std::optional<QDateTime>& capturedAt) {
    m_selectionCapturedAt = capturedAt;
    publish(m_currentSelection, text, &PanelState::currentSelectionChanged);
    updateCanSend();
}

void PanelState::setFloatingHistorySidebarVisible(bool visible) {
    publish(m_isFloatingHistorySidebarVisible, visible, &PanelState::isFloatingHistorySidebarVisibleChanged);
}

void PanelState::setShowBackfillAccessibilityGuide(bool show) {
    publish(m_showBackfillAccessibilityGuide, show, &PanelState::showBackfillAccessibilityGuideChanged);
}

void PanelState::setSessionHistory(const SessionHistory& history) {
    publish(m_sessionHistory, history, &PanelState::sessionHistoryChanged);
}

void PanelState::setActiveSessionID(const std::optional<QUuid>& id) {
    const std::optional<QUuid> previous = m_activeSessionID;
    publish(m_activeSessionID, id, &PanelState::activeSessionIDChanged);
    // The chat left now counts among those cached beside the open one.
    if (previous && previous != m_activeSessionID)
        evictSessionCachesIfNeeded();
}

void PanelState::renewComposerFocusToken() {
    m_composerFocusToken = QUuid::createUuid();
    Q_EMIT composerFocusTokenChanged();
}

void PanelState::renewPanelShowToken() {
    m_panelShowToken = QUuid::createUuid();
    Q_EMIT panelShowTokenChanged();
}

void PanelState::updateCanSend() {
    publish(m_canSend, canSend(), &PanelState::canSendChanged);
}

void PanelState::panelShown() {
    renewPanelShowToken();
    renewComposerFocusToken();
    setFloatingHistorySidebarVisible(false);
}

// --- Lifecycle

void PanelState::reloadForCurrentUser() {
    // Saves still in their debounce belong to the previous user: abandoned, never flushed here
    // (sign-in and sign-out flush before the stores switch).
    for (const auto& job : std::as_const(m_pendingPersistTasksBySession))
        cancelPersistJob(job);
    m_pendingPersistTasksBySession.clear();
    // Sessions the previous user's store could not take are not written into the next one's.
    forgetUnsavedSessions();
    m_pendingTitleGenerationTasksBySession.clear();
    m_receivedReplies.clear();
    m_sendsAwaitingFirstPage.clear();

    // The lists say the history is loading from now on, never that there is none.
    countHistoryLoad(+1);
    setMessages({});
    setSessionHistory({});
    setActiveSessionID(std::nullopt);
    setPendingReplyIDs({});
    setActiveStreamingAssistantMessage(std::nullopt);

    m_sessionMessagesByID.clear();
    m_sessionVisibleStartIndexByID.clear();
    m_sessionCacheTouchOrder.clear();
    m_streamingAssistantMessageBySession.clear();
    m_sessionFullyLoaded.clear();
    m_sessionCreatedAtByID.clear();
    m_pendingReplyIDsBySession.clear();
    m_pendingReplySessionByReplyID.clear();
    m_titleGenerationAttemptedSourceKeysBySession.clear();
    m_stoppedReplyIDs.clear();
    m_pendingSessionActivationID.reset();
    m_sessionsAwaitingFirstPage.clear();

    publish(m_questionInput, QString(), &PanelState::questionInputChanged);
    publish(m_attachments, QList<ChatAttachment>(), &PanelState::attachmentsChanged);
    setScrollToNewQuestionID(std::nullopt);
    setScrollToRestoredBottomID(std::nullopt);
    setScrollToAnchorAfterPrepend(std::nullopt);
    setLoadingSession(false);
    setLoadingOlderMessages(false);
    setFloatingHistorySidebarVisible(false);
    publish(m_expandedUserMessageIDs, QSet<QUuid>(), &PanelState::expandedUserMessageIDsChanged);
    // Text copied while the previous user was signed in must not become the next user's quote.
    setCurrentSelection(std::nullopt, std::nullopt);
    updateCanSend();

    QPointer<PanelState> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->loadSessionHistory();
        self->countHistoryLoad(-1);
    });
}

void PanelState::countHistoryLoad(int change) {
    const bool before = isLoadingHistory();
    m_historyLoads += change;
    if (isLoadingHistory() != before)
        Q_EMIT isLoadingHistoryChanged();
}

void PanelState::stopReply() {
    if (m_pendingReplyIDs.isEmpty())
        return;
    // Copies: stopping publishes a new list of pending replies, which would free the element a
    // reference into the old one points at while the stop still reads it.
    const QUuid replyID = m_pendingReplyIDs.last();
    const std::optional<QUuid> sessionID = m_activeSessionID;
    stopPendingReply(replyID, sessionID);
}

void PanelState::leaveRunningReplies(Leaving why) {
    // The store closes after the flush that follows: a check of every page of a long history still
    // running gives way to the saves, which would otherwise wait for it past the quit's limit.
    m_services.sessionStore.prepareToClose();
    // A reply that had ended and was still being shown is kept whole: all of it had arrived.
    {
        m_endingAtOnce = true;
        const auto atOnce = qScopeGuard([this] { m_endingAtOnce = false; });
        for (const QUuid& replyID : m_deferredEnds.keys()) {
            if (std::function<void()> end = takeDeferredEnd(replyID))
                end();
        }
    }
    const QHash<QUuid, QList<QUuid>> running = m_pendingReplyIDsBySession;
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        for (const QUuid& replyID : it.value()) {
            const bool wentOut = questionWentOut(replyID, it.key());
            // Stopping first hands on what the request had read and held back: the reply is left
            // with all of it.
            stopPendingReply(replyID, it.key());
            const QList<ChatMessage> messages = m_sessionMessagesByID.value(it.key());
            const auto left = std::find_if(messages.cbegin(), messages.cend(),
                                           [&](const ChatMessage& message) { return message.id == replyID; });
            AppLog::info(kTag, QStringLiteral("reply left as it stands: %1 characters%2")
                                   .arg(left != messages.cend() ? left->text.size() : 0)
                                   .arg(wentOut ? QString() : QStringLiteral(", its question never sent")));
            // Unlike a Stop, the user did not choose where the reply ends: the next start must not
            // read it as whole.
            const bool signOut = why == Leaving::signOut;
            const QString line = wentOut ? (signOut ? QStringLiteral("message.replyCutBySignOut")
                                                    : QStringLiteral("message.replyCutShort"))
                                         : (signOut ? QStringLiteral("message.questionNotSentBySignOut")
                                                    : QStringLiteral("message.questionNotSent"));
            markLeftReply(replyID, it.key(), interfaceText(line));
        }
    }
}

bool PanelState::questionWentOut(const QUuid& replyID, const QUuid& sessionID) const {
    const auto awaiting = m_sendsAwaitingFirstPage.constFind(sessionID);
    if (awaiting != m_sendsAwaitingFirstPage.cend() && awaiting->assistantID == replyID)
        return false;
    return !(m_waitingOpenClawRequest && m_currentRequestByReplyID.value(replyID) == *m_waitingOpenClawRequest);
}

void PanelState::markLeftReply(const QUuid& replyID, const QUuid& sessionID, const QString& line) {
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const ChatMessage& message) { return message.id == replyID; });
    // A reply that had already failed (its connection gone) keeps the line of its failure.
    if (found == messages.end() || found->isError || found->warningText)
        return;
    found->warningText = line;
    setSessionMessages(messages, sessionID);
    schedulePersist(sessionID);
}

void PanelState::stopPendingReply(const QUuid& replyID, const std::optional<QUuid>& sessionID) {
    // The reply stops with all that arrived of it, shown yet or not, and all that its request has
    // read and still held back: the user could not tell the rest had arrived, and it was received
    // (and paid for) all the same.
    if (const std::function<void()> handOnRead = m_backendStreams.value(replyID).handOnRead)
        handOnRead();
    flushQueuedProgress(replyID);
    if (endTunnelCheckAtStop(replyID))
        return;
    m_stoppedReplyIDs.insert(replyID);
    dropQueuedProgress(replyID);
    // An agent send still waiting for its connection ends here: it starts no run, and the
    // agent is free for the next send at once.
    if (m_waitingOpenClawRequest && m_currentRequestByReplyID.value(replyID) == *m_waitingOpenClawRequest)
        m_waitingOpenClawRequest.reset();
    if (sessionID)
        markReplyStopped(replyID, *sessionID);
    // Only this reply's own run: an agent run of another chat goes on.
    if (ownsOpenClawRun(replyID))
        m_services.openClawClient.cancelActiveChat();
    finishPendingReply(replyID, sessionID);
    // What had arrived is kept: the store otherwise holds only the empty placeholder that the
    // send saved, until some later change of the session.
    if (sessionID)
        schedulePersist(*sessionID);
    // The request to the local backend is closed, and the backend then closes its request to the
    // provider: nothing more is generated (and paid for) that nobody will read.
    if (const std::shared_ptr<BackendClient::StreamStop> stop = m_backendStreams.take(replyID).stop)
        stop->stop();
}

QString PanelState::interfaceText(const QString& key) const {
    return m_services.localization ? m_services.localization->localized(key)
                                   : LocalizationManager(m_services.settings).localized(key);
}

bool PanelState::ownsOpenClawRun(const QUuid& replyID) const {
    const std::optional<OpenClawClient::ActiveChat>& run = m_services.openClawClient.activeChat();
    return run && m_openClawRunOwner && m_openClawRunOwner->serial == run->serial &&
           m_openClawRunOwner->replyID == replyID;
}

std::optional<QString> PanelState::trimmedSelection() const {
    if (!m_currentSelection)
        return std::nullopt;
    const QString trimmed = m_currentSelection->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

bool PanelState::canSend() const {
    if (!m_questionInput.trimmed().isEmpty())
        return true;
    if (m_services.operationSettings.autoQuoteSelectionEnabled() && trimmedSelection())
        return true;
    return !m_attachments.isEmpty();
}

void PanelState::removeAttachment(int index) {
    if (index < 0 || index >= m_attachments.size())
        return;
    QList<ChatAttachment> attachments = m_attachments;
    attachments.removeAt(index);
    setAttachments(attachments);
}

void PanelState::showTransientBanner(const QString& text, quint64 durationNanoseconds) {
    setBannerText(text);
    // Only the banner this timer was set for is cleared: a newer text stays.
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(durationNanoseconds)));
    QTimer::singleShot(duration, Qt::PreciseTimer, this, [this, text] {
        if (m_composerTransientBannerText == text)
            setBannerText(std::nullopt);
    });
}

void PanelState::expireStaleSelection() {
    if (!m_currentSelection || !m_selectionCapturedAt)
        return;
    if (m_selectionCapturedAt->msecsTo(QDateTime::currentDateTimeUtc()) > 5000)
        setCurrentSelection(std::nullopt, std::nullopt);
}

double PanelState::setUIFontSize(double size) {
    const double before = m_uiFontSize;
    const double clamped = std::clamp(size, minUIFontSize, maxUIFontSize);
    if (clamped != m_uiFontSize) {
        m_uiFontSize = clamped;
        m_services.settings.setValue(uiFontSizeKey, clamped);
        Q_EMIT uiFontSizeChanged();
    }
    return before;
}

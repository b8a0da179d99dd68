// Saving sessions after a 250 ms debounce, a streaming reply's row as it streams, flushing the
// saves still waiting, and deleting sessions.
#include "conversation/PanelState.h"

#include "conversation/SessionStoreCause.h"
#include "markdown/MarkdownBlockParser.h"
#include "platform/core/AppLog.h"
#include "platform/core/SignalOrTimeout.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

const QString kSaveFailedPrefix = QStringLiteral("会话保存失败：");
const QString kDeleteFailedPrefix = QStringLiteral("删除失败：");
constexpr QStringView kTag = u"PanelState";

}  // namespace

// One session's save: waiting in its debounce, then handed to the store's write queue.
struct PanelState::PersistJob {
    SaveRecord record;
    QTimer timer;
    bool cancelled = false;
    bool handedOver = false;
};

void PanelState::cancelPersistJob(const std::shared_ptr<PersistJob>& job) {
    job->cancelled = true;
    job->timer.stop();
}

QString PanelState::sessionTitle(const QUuid& sessionID) const {
    for (const ChatSessionSummary& summary : m_sessionHistory) {
        if (summary.id == sessionID) {
            const QString title = summary.title.trimmed();
            return title.isEmpty() ? untitledSessionTitle : title;
        }
    }
    return untitledSessionTitle;
}

void PanelState::schedulePersist(const QUuid& sessionID) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    const auto cached = m_sessionMessagesByID.constFind(sessionID);
    if (cached == m_sessionMessagesByID.cend() || cached->isEmpty())
        return;  // empty sessions live only in memory
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime createdAt = m_sessionCreatedAtByID.value(sessionID, now);
    const QString title = sessionTitle(sessionID);
    m_sessionCreatedAtByID.insert(sessionID, createdAt);
    upsertSessionSummary(sessionID, title, createdAt, now);

    if (const auto previous = m_pendingPersistTasksBySession.value(sessionID))
        cancelPersistJob(previous);
    auto job = std::make_shared<PersistJob>();
    job->record = {sessionID, title, createdAt, now, withRunningRepliesCutShort(sessionID)};
    job->timer.setSingleShot(true);
    job->timer.setTimerType(Qt::PreciseTimer);
    const std::weak_ptr<PersistJob> weakJob = job;
    connect(&job->timer, &QTimer::timeout, this, [this, weakJob] {
        if (const auto job = weakJob.lock(); job && !job->cancelled)
            startPersistWrite(job);
    });
    // While the session's delete runs, the save waits for its outcome (see runDeleteSession).
    if (!m_deletionsInFlightBySession.contains(sessionID))
        job->timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(persistDebounceNanoseconds)));
    m_pendingPersistTasksBySession.insert(sessionID, job);
}

QList<ChatMessage> PanelState::withRunningRepliesCutShort(const QUuid& sessionID) const {
    QList<ChatMessage> messages = m_sessionMessagesByID.value(sessionID);
    const QList<QUuid> running = m_pendingReplyIDsBySession.value(sessionID);
    if (running.isEmpty())
        return messages;
    // A running reply is stored as a restart after a kill would show it: with the line of a reply
    // cut short, which the save at its end replaces. Its row is the streaming saves' own once
    // text has come; before that, this save writes it.
    const QString line = interfaceText(QStringLiteral("message.replyCutShort"));
    for (ChatMessage& message : messages) {
        if (message.role == ChatMessage::Role::assistant && !message.warningText && running.contains(message.id))
            message.warningText = line;
    }
    return messages;
}

void PanelState::persistAtOnce(const QUuid& sessionID) {
    schedulePersist(sessionID);
    const auto job = m_pendingPersistTasksBySession.value(sessionID);
    // Not while the session's delete runs: its save waits for that outcome.
    if (job && job->timer.isActive()) {
        job->timer.stop();
        startPersistWrite(job);
    }
}

void PanelState::startPersistWrite(const std::shared_ptr<PersistJob>& job) {
    if (job->handedOver)
        return;
    job->handedOver = true;
    std::stable_sort(job->record.messages.begin(), job->record.messages.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.sortIndex < b.sortIndex; });
    ++m_persistWritesInFlight;
    // The store queues the write before this call returns, so records of one session reach
    // its serial write queue in the order they were scheduled.
    writePersistJob(job);
}

QCoro::Task<void> PanelState::writePersistJob(std::shared_ptr<PersistJob> job) {
    QPointer<PanelState> self(this);
    const SaveRecord& record = job->record;
    const ChatSessionStore::WriteResult result = co_await m_services.sessionStore.saveSessionAsync(
        record.sessionID, record.title, record.createdAt, record.updatedAt, record.messages,
        rowsSavedAsTheyStream(record.sessionID));
    if (!self)
        co_return;
    const bool current = m_pendingPersistTasksBySession.value(record.sessionID) == job;
    // A save that met damage left the store damaged: both lists say so.
    if (!result)
        publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
    if (!result) {
        if (!job->cancelled) {
            // The session stays marked until a save of it succeeds and is written again on a
            // back-off meanwhile; the banner tells of the first failure of such a run only.
            if (!m_unsavedSessions.contains(record.sessionID))
                showTransientBanner(
                    kSaveFailedPrefix + SessionStoreCause::describe(result.error(), m_services.localization),
                    bannerNanoseconds);
            m_unsavedSessions.insert(record.sessionID, record.updatedAt);
            if (current)
                m_pendingPersistTasksBySession.remove(record.sessionID);
            armSaveRetry();
        }
    } else if (!job->cancelled && current) {
        m_pendingPersistTasksBySession.remove(record.sessionID);
        if (m_unsavedSessions.remove(record.sessionID) && m_unsavedSessions.isEmpty() && m_saveRetry)
            m_saveRetry->startOver();
        // A chat left while it was saved could not go from the cache then.
        evictSessionCachesIfNeeded();
    }
    if (--m_persistWritesInFlight == 0)
        Q_EMIT persistWritesDrained();
}

void PanelState::noteReceived(const SendContext& context, const QString* text, const QString* reasoning) {
    if (!isCurrentRequest(context) || m_stoppedReplyIDs.contains(context.assistantID))
        return;
    const auto found = m_receivedReplies.find(context.assistantID);
    ReceivedReply& received = found != m_receivedReplies.end() ? *found : m_receivedReplies[context.assistantID];
    if (found == m_receivedReplies.end()) {
        received.sessionID = context.sessionID;
        received.cutShortLine = interfaceText(QStringLiteral("message.replyCutShort"));
    }
    // Shared copies: nothing of the text is copied here.
    if (text)
        received.text = *text;
    if (reasoning)
        received.reasoning = *reasoning;
    received.changed = true;
    if (!m_receivedReplySaveTimer) {
        m_receivedReplySaveTimer = new QTimer(this);
        m_receivedReplySaveTimer->setInterval(receivedReplySaveIntervalMs);
        connect(m_receivedReplySaveTimer, &QTimer::timeout, this, &PanelState::saveReceivedReplies);
    }
    if (!m_receivedReplySaveTimer->isActive())
        m_receivedReplySaveTimer->start();
}

void PanelState::saveReceivedReplies() {
    if (m_receivedReplies.isEmpty()) {
        m_receivedReplySaveTimer->stop();
        return;
    }
    for (const QUuid& replyID : m_receivedReplies.keys()) {
        const ReceivedReply& received = m_receivedReplies.value(replyID);
        if (received.changed && !received.writing)
            saveReceivedReply(replyID);
    }
}

void PanelState::saveReceivedReply(const QUuid& replyID) {
    const auto found = m_receivedReplies.find(replyID);
    if (found == m_receivedReplies.end())
        return;
    ReceivedReply& received = *found;
    const std::optional<ChatMessage> cached = assistantMessage(replyID, received.sessionID);
    if (!cached)
        return;
    // The row as a restart shows it: the reply as received so far, split from its reasoning as the
    // stream shows it, with the line of a reply cut short, which its end replaces. The split of
    // megabytes is made on the store's write worker.
    ChatMessage row;
    row.id = replyID;
    row.role = ChatMessage::Role::assistant;
    row.sortIndex = cached->sortIndex;
    row.warningText = received.cutShortLine;
    std::function<ChatMessage()> make = [row, text = received.text, reasoning = received.reasoning]() mutable {
        if (text) {
            const ReasoningSplit split = splitReasoning(repairEscapedNewlines(*text), false);
            row.text = split.visible;
            if (split.reasoning && !split.reasoning->trimmed().isEmpty())
                row.reasoningText = split.reasoning;
        }
        if (reasoning) {
            const QString trimmed = repairEscapedNewlines(*reasoning).trimmed();
            if (!trimmed.isEmpty())
                row.reasoningText = trimmed;
        }
        return row;
    };
    received.changed = false;
    received.writing = true;
    received.saved = true;
    received.sinceHandedOver.start();
    writeReceivedReply(replyID, received.sessionID, std::move(make));
}

QCoro::Task<void> PanelState::writeReceivedReply(QUuid replyID, QUuid sessionID, std::function<ChatMessage()> make) {
    QPointer<PanelState> self(this);
    ++m_persistWritesInFlight;
    const ChatSessionStore::WriteResult result =
        co_await m_services.sessionStore.saveMessageRowAsync(sessionID, std::move(make));
    if (!self)
        co_return;
    if (!result) {
        // The session's own save, at the reply's end, says what is wrong with the store.
        publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
        AppLog::warning(kTag,
                        QStringLiteral("a streaming reply's text was not saved: %1").arg(result.error().description));
    }
    const auto found = m_receivedReplies.find(replyID);
    if (found != m_receivedReplies.end()) {
        found->writing = false;
        // A save that waited in the store's queue (behind the check of a long history, say): what
        // came meanwhile follows at once when it is due.
        if (found->changed && found->sinceHandedOver.elapsed() >= receivedReplySaveIntervalMs)
            saveReceivedReply(replyID);
    }
    if (--m_persistWritesInFlight == 0)
        Q_EMIT persistWritesDrained();
}

QSet<QUuid> PanelState::rowsSavedAsTheyStream(const QUuid& sessionID) const {
    QSet<QUuid> rows;
    for (auto it = m_receivedReplies.cbegin(); it != m_receivedReplies.cend(); ++it) {
        if (it->sessionID == sessionID && it->saved)
            rows.insert(it.key());
    }
    return rows;
}

void PanelState::handOverSavesAtOnce() {
    m_services.sessionStore.prepareToClose();
    for (const QUuid& replyID : m_receivedReplies.keys()) {
        const ReceivedReply& received = m_receivedReplies.value(replyID);
        if (received.changed || !received.saved)
            saveReceivedReply(replyID);
    }
    retryUnsavedSessions();
    for (const auto& job : m_pendingPersistTasksBySession.values()) {
        if (!job->cancelled && !job->handedOver && !m_deletionsInFlightBySession.contains(job->record.sessionID)) {
            job->timer.stop();
            startPersistWrite(job);
        }
    }
}

void PanelState::armSaveRetry() {
    if (m_unsavedSessions.isEmpty())
        return;
    if (!m_saveRetry) {
        m_saveRetry = std::make_unique<RetryBackOff>([this] {
            const int retried = retryUnsavedSessions();
            if (m_unsavedSessions.isEmpty())
                return RetryBackOff::Outcome::settled;
            return retried > 0 ? RetryBackOff::Outcome::retried : RetryBackOff::Outcome::waiting;
        });
    }
    m_saveRetry->arm();
}

int PanelState::retryUnsavedSessions() {
    int retried = 0;
    for (auto it = m_unsavedSessions.begin(); it != m_unsavedSessions.end();) {
        const QUuid sessionID = it.key();
        if (m_pendingPersistTasksBySession.contains(sessionID) || m_deletionsInFlightBySession.contains(sessionID)) {
            ++it;  // that save, or the delete, settles the session
            continue;
        }
        const auto cached = m_sessionMessagesByID.constFind(sessionID);
        if (cached == m_sessionMessagesByID.cend() || cached->isEmpty()) {
            it = m_unsavedSessions.erase(it);
            continue;
        }
        // The session as it stands, under the time of the save that failed, so that the retry
        // does not move it up the history.
        auto job = std::make_shared<PersistJob>();
        job->record = {sessionID, sessionTitle(sessionID), m_sessionCreatedAtByID.value(sessionID, it.value()),
                       it.value(), *cached};
        m_pendingPersistTasksBySession.insert(sessionID, job);
        startPersistWrite(job);
        ++retried;
        ++it;
    }
    return retried;
}

void PanelState::forgetUnsavedSessions() {
    m_unsavedSessions.clear();
    if (m_saveRetry) {
        m_saveRetry->stop();
        m_saveRetry->startOver();
    }
}

QCoro::Task<void> PanelState::flushPendingSaves() {
    QPointer<PanelState> self(this);
    if (m_saveRetry)
        m_saveRetry->stop();
    // A chat whose newest page is still being read numbers what was sent into it meanwhile from
    // its start: written now, the question would sort among the chat's oldest messages for good.
    // The page comes soon (a closing store cuts the check of a long history short) and numbers
    // them after it; a page that does not come in time leaves them as they are.
    QElapsedTimer waited;
    waited.start();
    const auto savesWaitForAPage = [this] {
        const QList<QUuid> sessions = m_pendingPersistTasksBySession.keys();
        return std::any_of(sessions.cbegin(), sessions.cend(),
                           [this](const QUuid& session) { return m_sessionsAwaitingFirstPage.contains(session); });
    };
    while (savesWaitForAPage() && waited.elapsed() < firstPageWaitAtFlushMs) {
        co_await SignalOrTimeout(this, &PanelState::firstPageApplied, std::chrono::milliseconds(100));
        if (!self)
            co_return;
    }
    // Sessions whose save failed get a try now rather than after their back-off. A retry already
    // under way when the flush began may fail after writes succeed again: a second round gives
    // such a session one more try.
    for (int round = 0; round < 2; ++round) {
        retryUnsavedSessions();
        const QList<std::shared_ptr<PersistJob>> jobs = m_pendingPersistTasksBySession.values();
        for (const auto& job : jobs) {
            if (!job->cancelled && !job->handedOver && !m_deletionsInFlightBySession.contains(job->record.sessionID)) {
                job->timer.stop();
                startPersistWrite(job);
            }
        }
        if (m_persistWritesInFlight > 0)
            co_await qCoro(this, &PanelState::persistWritesDrained);
        if (!self)
            co_return;
        if (m_unsavedSessions.isEmpty())
            break;
    }
    armSaveRetry();
}

void PanelState::deleteSession(const QUuid& sessionID) {
    QPointer<PanelState> self(this);
    QTimer::singleShot(0, this, [self, sessionID] {
        if (self)
            self->runDeleteSession(sessionID);
    });
}

QCoro::Task<void> PanelState::runDeleteSession(QUuid sessionID) {
    QPointer<PanelState> self(this);
    // A save that left its debounce while the delete sat in the store's queue would write the
    // session back after it. The session's save waits instead: dropped when the delete
    // succeeds, written when it fails.
    ++m_deletionsInFlightBySession[sessionID];
    if (const auto job = m_pendingPersistTasksBySession.value(sessionID); job && !job->handedOver)
        job->timer.stop();
    // What still streams into the chat stops here: an agent run would otherwise go on at the
    // gateway and keep the agent busy for every other chat. Should the delete fail, the chat
    // keeps its replies as a stop leaves them (their save waits for the delete above).
    const QList<QUuid> running = m_pendingReplyIDsBySession.value(sessionID);
    for (const QUuid& replyID : running)
        stopPendingReply(replyID, sessionID);
    const ChatSessionStore::WriteResult result = co_await m_services.sessionStore.deleteSessionAsync(sessionID);
    if (!self)
        co_return;
    releaseDeletionHold(sessionID, result.hasValue());
    if (!result) {
        publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
        showTransientBanner(kDeleteFailedPrefix + SessionStoreCause::describe(result.error(), m_services.localization),
                            bannerNanoseconds);
        co_return;
    }
    removeSessionLocally(sessionID);
}

void PanelState::releaseDeletionHold(const QUuid& sessionID, bool deleted) {
    const auto it = m_deletionsInFlightBySession.find(sessionID);
    if (it == m_deletionsInFlightBySession.end() || --*it > 0)
        return;
    m_deletionsInFlightBySession.erase(it);
    if (deleted)
        return;  // the local removal cancels the held save
    if (const auto job = m_pendingPersistTasksBySession.value(sessionID); job && !job->cancelled && !job->handedOver)
        startPersistWrite(job);
}

void PanelState::removeSessionLocally(const QUuid& sessionID) {
    if (m_sessionHistory.remove(sessionID))
        Q_EMIT sessionHistoryChanged();

    m_sessionMessagesByID.remove(sessionID);
    m_sessionVisibleStartIndexByID.remove(sessionID);
    m_sessionCacheTouchOrder.removeAll(sessionID);
    m_streamingAssistantMessageBySession.remove(sessionID);
    m_sessionFullyLoaded.remove(sessionID);
    m_sessionCreatedAtByID.remove(sessionID);
    m_pendingReplyIDsBySession.remove(sessionID);
    m_sessionsAwaitingFirstPage.remove(sessionID);
    m_sendsAwaitingFirstPage.remove(sessionID);
    for (auto it = m_receivedReplies.begin(); it != m_receivedReplies.end();)
        it = it->sessionID == sessionID ? m_receivedReplies.erase(it) : std::next(it);

    if (const auto job = m_pendingPersistTasksBySession.take(sessionID))
        cancelPersistJob(job);
    m_unsavedSessions.remove(sessionID);
    m_pendingTitleGenerationTasksBySession.remove(sessionID);
    m_titleGenerationAttemptedSourceKeysBySession.remove(sessionID);

    for (auto it = m_pendingReplySessionByReplyID.begin(); it != m_pendingReplySessionByReplyID.end();) {
        if (it.value() == sessionID) {
            m_stoppedReplyIDs.remove(it.key());
            it = m_pendingReplySessionByReplyID.erase(it);
        } else {
            ++it;
        }
    }
    // A page still being read for the removed session must not show up afterwards.
    if (m_pendingSessionActivationID == sessionID) {
        m_pendingSessionActivationID.reset();
        setLoadingSession(false);
    }
    if (m_activeSessionID == sessionID) {
        setActiveSessionID(std::nullopt);
        refreshActiveSessionView();
    }
}

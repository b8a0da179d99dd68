// The per-session message caches, the visible window, switching and creating sessions,
// paging older messages in, and the session history.
#include "conversation/PanelState.h"

#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>

namespace {

// Shows only the newest page: with a page size of 50, 120 messages give start 70 and 30 messages
// give 0.
int defaultStartIndex(qsizetype count) {
    return count < PanelState::sessionPageSize ? 0 : int(count - PanelState::sessionPageSize);
}

}  // namespace

// A missing or empty cache gives 0. Otherwise the stored index is used, or the newest-page default
// when none is stored. It is clamped to the last message, so a stored index that outlived a
// shorter list still shows something: stored 70 with 40 messages gives 39.
int PanelState::visibleStartIndex(const QUuid& sessionID) const {
    const auto it = m_sessionMessagesByID.constFind(sessionID);
    if (it == m_sessionMessagesByID.cend() || it->isEmpty())
        return 0;
    const qsizetype count = it->size();
    const int stored = m_sessionVisibleStartIndexByID.value(sessionID, defaultStartIndex(count));
    return std::clamp(stored, 0, int(count - 1));
}

// An uncached session gives an empty list. A window starting at 0 returns the whole cached list,
// and any other start returns the tail from that index.
QList<ChatMessage> PanelState::visibleMessages(const QUuid& sessionID) const {
    const auto it = m_sessionMessagesByID.constFind(sessionID);
    if (it == m_sessionMessagesByID.cend())
        return {};
    const int start = visibleStartIndex(sessionID);
    return start < 1 ? *it : it->mid(start);
}

// Overwrites any widened window, so a session selected again shows only its newest page. An
// uncached session is stored with start 0.
void PanelState::resetVisibleWindow(const QUuid& sessionID) {
    const auto it = m_sessionMessagesByID.constFind(sessionID);
    m_sessionVisibleStartIndexByID.insert(sessionID,
                                          it == m_sessionMessagesByID.cend() ? 0 : defaultStartIndex(it->size()));
}

// Moves the id to the back, so the front holds the least recently touched session, which eviction
// tries first. removeAll keeps each id listed at most once.
void PanelState::touchSessionCache(const QUuid& sessionID) {
    m_sessionCacheTouchOrder.removeAll(sessionID);
    m_sessionCacheTouchOrder.append(sessionID);
}

// nullopt tells an uncached session apart from one cached with no messages.
std::optional<QList<ChatMessage>> PanelState::cachedMessages(const QUuid& sessionID) const {
    const auto it = m_sessionMessagesByID.constFind(sessionID);
    if (it == m_sessionMessagesByID.cend())
        return std::nullopt;
    return *it;
}

void PanelState::setSessionMessages(const QList<ChatMessage>& messages, const QUuid& sessionID) {
    ZUMVEL_ASSERT_OWN_THREAD(this);
    // value() yields an empty list for an uncached session, so before is 0 both for a new cache
    // and for an empty one.
    const qsizetype before = m_sessionMessagesByID.value(sessionID).size();
    m_sessionMessagesByID.insert(sessionID, messages);
    // A stored start index stays, so appended messages widen the window instead of moving it.
    if (!m_sessionVisibleStartIndexByID.contains(sessionID))
        m_sessionVisibleStartIndexByID.insert(sessionID, defaultStartIndex(messages.size()));
    // Touched before eviction, so this session sits last in the touch order and other sessions are
    // evicted first.
    touchSessionCache(sessionID);
    evictSessionCachesIfNeeded();
    if (m_activeSessionID == sessionID) {
        // Only the active session pushes its window and streaming copy to the displayed
        // properties.
        setMessages(visibleMessages(sessionID));
        setActiveStreamingAssistantMessage(
            m_streamingAssistantMessageBySession.contains(sessionID)
                ? std::optional<ChatMessage>(m_streamingAssistantMessageBySession.value(sessionID))
                : std::nullopt);
        // The show token is renewed only when the active session goes from no messages to some.
        if (before == 0 && !m_messages.isEmpty())
            renewPanelShowToken();
    }
}

namespace {

// Sums text and reasoning lengths in QString units; a missing reasoning text counts as 0.
qsizetype cachedCharacters(const QList<ChatMessage>& messages) {
    qsizetype characters = 0;
    for (const ChatMessage& message : messages)
        characters += message.text.size() + message.reasoningText.value_or(QString()).size();
    return characters;
}

}  // namespace

// The count limit includes the active session. The character limit counts only the other sessions,
// so a large active chat alone never triggers eviction.
bool PanelState::sessionCachesOverBudget() const {
    if (m_sessionMessagesByID.size() > maxCachedSessionCount)
        return true;
    qsizetype characters = 0;
    for (auto it = m_sessionMessagesByID.cbegin(); it != m_sessionMessagesByID.cend(); ++it) {
        if (it.key() != m_activeSessionID)
            characters += cachedCharacters(*it);
    }
    return characters > maxCachedCharactersBesideActive;
}

void PanelState::evictSessionCachesIfNeeded() {
    // Evicts one session per pass until the budget holds. When no cached session may be evicted,
    // it returns and the caches stay over budget.
    while (sessionCachesOverBudget()) {
        const auto victim = std::find_if(m_sessionCacheTouchOrder.cbegin(), m_sessionCacheTouchOrder.cend(),
                                         [this](const QUuid& id) { return canEvictSessionCache(id); });
        if (victim == m_sessionCacheTouchOrder.cend())
            return;
        const QUuid id = *victim;
        // Every per-session cache entry goes together, so a later selection reads the session from
        // the store again instead of finding a partial cache.
        m_sessionCacheTouchOrder.removeAll(id);
        m_sessionMessagesByID.remove(id);
        m_sessionVisibleStartIndexByID.remove(id);
        m_sessionFullyLoaded.remove(id);
        m_streamingAssistantMessageBySession.remove(id);
    }
}

// A session stays cached while it is active, awaits replies, has a persist or title task running,
// or holds unsaved changes.
bool PanelState::canEvictSessionCache(const QUuid& sessionID) const {
    return m_activeSessionID != sessionID && m_pendingReplyIDsBySession.value(sessionID).isEmpty() &&
           !m_pendingPersistTasksBySession.contains(sessionID) && !m_unsavedSessions.contains(sessionID) &&
           !m_pendingTitleGenerationTasksBySession.contains(sessionID);
}

// Copies the active session's visible window, pending reply ids and streaming message into the
// displayed properties. With no active session, all three are cleared.
void PanelState::refreshActiveSessionView() {
    if (!m_activeSessionID) {
        setMessages({});
        setPendingReplyIDs({});
        setActiveStreamingAssistantMessage(std::nullopt);
        return;
    }
    const QUuid id = *m_activeSessionID;
    setMessages(visibleMessages(id));
    setPendingReplyIDs(m_pendingReplyIDsBySession.value(id));
    setActiveStreamingAssistantMessage(m_streamingAssistantMessageBySession.contains(id)
                                           ? std::optional<ChatMessage>(m_streamingAssistantMessageBySession.value(id))
                                           : std::nullopt);
}

void PanelState::selectSession(const QUuid& sessionID) {
    // A copy: the id is read again after the change is published, and a caller's id may live
    // in a list that the observers rebuild.
    const QUuid id = sessionID;
    selectSession(id, std::nullopt);
}

void PanelState::selectSession(const QUuid& sessionID, std::optional<ChatSessionStore::MessagePage> pageRead) {
    // Selecting the active session again changes nothing but the composer focus.
    if (m_activeSessionID == sessionID) {
        renewComposerFocusToken();
        return;
    }
    // loadSessionMessages checks this id to know whether the page it applies completes this
    // selection.
    m_pendingSessionActivationID = sessionID;
    setActiveSessionID(sessionID);
    // Takes the creation time from the history summary, if the session is listed.
    for (const ChatSessionSummary& summary : std::as_const(m_sessionHistory)) {
        if (summary.id == sessionID) {
            m_sessionCreatedAtByID.insert(sessionID, summary.createdAt);
            break;
        }
    }
    // A cached session is shown at once, on its newest page, scrolled to its last message, with no
    // load pending.
    if (m_sessionMessagesByID.contains(sessionID)) {
        resetVisibleWindow(sessionID);
        touchSessionCache(sessionID);
        setLoadingSession(false);
        refreshActiveSessionView();
        m_pendingSessionActivationID.reset();
        if (!m_messages.isEmpty())
            setScrollToRestoredBottomID(m_messages.last().id);
    } else {
        // An uncached session clears the view and is marked as awaiting its first page; sends made
        // meanwhile wait for that page.
        setLoadingSession(true);
        setMessages({});
        setPendingReplyIDs({});
        setActiveStreamingAssistantMessage(std::nullopt);
        m_sessionsAwaitingFirstPage.insert(sessionID);
        if (pageRead) {
            // Its page came with the history: shown now, with no read to wait for.
            loadSessionMessages(sessionID, std::move(pageRead));
        } else {
            // The read starts on a later event-loop turn. The QPointer skips it if this object was
            // destroyed before then.
            QPointer<PanelState> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, sessionID] {
                    if (self)
                        self->loadSessionMessages(sessionID);
                },
                Qt::QueuedConnection);
        }
    }
    renewComposerFocusToken();
}

QList<ChatMessage> PanelState::mergeLoadedPage(const ChatSessionStore::MessagePage& page, const QUuid& sessionID,
                                               bool& renumbered) const {
    // Messages were stored into the session while its newest page was read (a send right
    // after selecting it). The stored ones go first; the new ones are numbered after them so
    // that no sort index is used twice.
    const QList<ChatMessage> cached = m_sessionMessagesByID.value(sessionID);
    QSet<QUuid> cachedIDs;
    for (const ChatMessage& message : cached)
        cachedIDs.insert(message.id);
    QList<ChatMessage> merged;
    for (const ChatMessage& message : page.messages) {
        if (!cachedIDs.contains(message.id))
            merged.append(message);
    }
    // Worked example: page messages not in the cache carry sort indices 0 to 4, so next is 5. A
    // cached message at 2 becomes 5 and the next one at 3 becomes 6, while a cached message at 9
    // keeps 9. An empty remainder starts numbering at 0.
    int next = merged.isEmpty() ? 0 : merged.last().sortIndex + 1;
    renumbered = false;
    // Taken by value, so renumbering changes only the merged copy, never the cache.
    for (ChatMessage message : cached) {
        if (message.sortIndex < next) {
            message.sortIndex = next;
            renumbered = true;
        }
        next = message.sortIndex + 1;
        merged.append(message);
    }
    return merged;
}

QCoro::Task<void> PanelState::loadSessionMessages(QUuid sessionID,
                                                  std::optional<ChatSessionStore::MessagePage> pageRead) {
    QPointer<PanelState> self(this);
    // A session already cached and not waiting for its first page needs no read; only a pending
    // activation for it is finished.
    if (m_sessionMessagesByID.contains(sessionID) && !m_sessionsAwaitingFirstPage.contains(sessionID)) {
        if (m_pendingSessionActivationID == sessionID) {
            m_pendingSessionActivationID.reset();
            setLoadingSession(false);
            refreshActiveSessionView();
        }
        co_return;
    }
    ChatSessionStore::MessagePage page;
    if (pageRead) {
        page = std::move(*pageRead);
    } else {
        page = co_await m_services.sessionStore.loadRecentMessagePageAsync(sessionID, sessionPageSize);
        // This object may have been destroyed during the await; nothing of it is touched then.
        if (!self)
            co_return;
    }
    // A page that could not be read left the store damaged: both lists say so.
    if (page.readError)
        publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
    m_sessionsAwaitingFirstPage.remove(sessionID);
    // Emits firstPageApplied on every exit from here on, including the early return for a session
    // that is gone.
    const auto applied = qScopeGuard([this] { Q_EMIT firstPageApplied(); });
    // The waiting send is taken out even when the session turns out to be gone, so it is never
    // kept.
    const std::optional<SendContext> waitingSend =
        m_sendsAwaitingFirstPage.contains(sessionID)
            ? std::optional<SendContext>(m_sendsAwaitingFirstPage.take(sessionID))
            : std::nullopt;
    if (!m_sessionHistory.contains(sessionID) && !m_sessionMessagesByID.contains(sessionID)) {
        // Deleted, or the user changed, while the page was read.
        if (m_pendingSessionActivationID == sessionID) {
            m_pendingSessionActivationID.reset();
            setLoadingSession(false);
        }
        co_return;
    }
    // A page with nothing older marks the session fully loaded, so loadOlderMessagesIfNeeded makes
    // no further store reads for it.
    if (page.hasOlderMessages)
        m_sessionFullyLoaded.remove(sessionID);
    else
        m_sessionFullyLoaded.insert(sessionID);

    bool renumbered = false;
    const QList<ChatMessage> list =
        m_sessionMessagesByID.contains(sessionID) ? mergeLoadedPage(page, sessionID, renumbered) : page.messages;
    // Set explicitly because setSessionMessages keeps any stored start index; without this the
    // newest page might not be the visible one.
    m_sessionVisibleStartIndexByID.insert(sessionID, defaultStartIndex(list.size()));
    setSessionMessages(list, sessionID);
    // Renumbered sort indices differ from what the store holds, so the session is saved again.
    if (renumbered) {
        // The streaming copy follows its message's new place.
        const auto streaming = m_streamingAssistantMessageBySession.find(sessionID);
        if (streaming != m_streamingAssistantMessageBySession.end()) {
            for (const ChatMessage& message : list) {
                if (message.id == streaming->id)
                    streaming->sortIndex = message.sortIndex;
            }
        }
        schedulePersist(sessionID);
    }
    // Runs only after the page is in the cache, so the send is stored after the messages it
    // follows.
    if (waitingSend)
        sendAfterFirstPage(*waitingSend);

    if (m_pendingSessionActivationID == sessionID) {
        m_pendingSessionActivationID.reset();
        refreshActiveSessionView();
        setLoadingSession(false);
        schedulePrerender(page.messages);
        if (!page.messages.isEmpty())
            setScrollToRestoredBottomID(m_messages.isEmpty() ? page.messages.last().id : m_messages.last().id);
    } else {
        schedulePrerender(page.messages);
    }
}

// First widens the window over messages already cached. Only when the window starts at 0 and the
// session is not fully loaded does it read a page from the store. The loading flag keeps two reads
// from overlapping.
void PanelState::loadOlderMessagesIfNeeded() {
    if (!m_activeSessionID || m_isLoadingOlderMessages)
        return;
    const QUuid sessionID = *m_activeSessionID;
    const int start = visibleStartIndex(sessionID);
    if (start < 1 && m_sessionFullyLoaded.contains(sessionID))
        return;
    const QList<ChatMessage> window = visibleMessages(sessionID);
    if (window.isEmpty())
        return;
    // The first visible message is the anchor that keeps the scroll position after messages are
    // put above it.
    const QUuid anchor = window.first().id;
    if (start >= 1) {
        // Worked example: start 70 with a page size of 50 becomes 20, and start 30 becomes 0.
        m_sessionVisibleStartIndexByID.insert(sessionID, start < sessionPageSize ? 0 : start - sessionPageSize);
        setMessages(visibleMessages(sessionID));
        setScrollToAnchorAfterPrepend(anchor);
        return;
    }
    // The window is non-empty here, so the cache is too and first() is valid. The store is asked
    // for messages sorted before this one.
    const int beforeSortIndex = m_sessionMessagesByID.value(sessionID).first().sortIndex;
    setLoadingOlderMessages(true);
    QPointer<PanelState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, sessionID, beforeSortIndex, anchor] {
            if (self)
                self->loadOlderMessagePage(sessionID, beforeSortIndex, anchor);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> PanelState::loadOlderMessagePage(QUuid sessionID, int beforeSortIndex, QUuid anchorMessageID) {
    QPointer<PanelState> self(this);
    const ChatSessionStore::MessagePage page =
        co_await m_services.sessionStore.loadOlderMessagePageAsync(sessionID, beforeSortIndex, sessionPageSize);
    // After the object is destroyed nothing is touched, not even the loading flag.
    if (!self)
        co_return;
    if (page.readError)
        publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
    // A page for a session that left the cache meanwhile (evicted, deleted, another user)
    // would leave it cached without its newer messages: it is dropped.
    if (m_sessionMessagesByID.contains(sessionID)) {
        if (page.hasOlderMessages)
            m_sessionFullyLoaded.remove(sessionID);
        else
            m_sessionFullyLoaded.insert(sessionID);
        if (!page.messages.isEmpty()) {
            const QList<ChatMessage> current = m_sessionMessagesByID.value(sessionID);
            // Drops page messages already cached, then puts the rest before the cached list,
            // keeping the older-first order.
            QSet<QUuid> ids;
            for (const ChatMessage& message : current)
                ids.insert(message.id);
            QList<ChatMessage> list;
            for (const ChatMessage& message : page.messages) {
                if (!ids.contains(message.id))
                    list.append(message);
            }
            list += current;
            // Set before setSessionMessages, which keeps a stored index, so the whole list, older
            // messages included, becomes visible.
            m_sessionVisibleStartIndexByID.insert(sessionID, 0);
            setSessionMessages(list, sessionID);
            // The anchor applies only to the session on screen; a page for another session just
            // fills its cache.
            if (m_activeSessionID == sessionID)
                setScrollToAnchorAfterPrepend(anchorMessageID);
            schedulePrerender(page.messages);
        }
    }
    // Cleared on every path that gets this far, dropped pages included, so older pages can be
    // asked for again.
    setLoadingOlderMessages(false);
}

std::optional<QUuid> PanelState::firstEmptyCachedSessionID() const {
    // Searches in history order. Only cached sessions count, since an uncached session's messages
    // are not known here.
    for (const ChatSessionSummary& summary : m_sessionHistory) {
        const auto it = m_sessionMessagesByID.constFind(summary.id);
        if (it != m_sessionMessagesByID.cend() && it->isEmpty())
            return summary.id;
    }
    return std::nullopt;
}

void PanelState::removeEmptySessions(const QUuid& except) {
    // Ids are collected before any removal, so the loop over the history never runs while
    // removeSessionLocally does.
    QList<QUuid> empty;
    for (const ChatSessionSummary& summary : std::as_const(m_sessionHistory)) {
        const auto it = m_sessionMessagesByID.constFind(summary.id);
        if (summary.id != except && it != m_sessionMessagesByID.cend() && it->isEmpty())
            empty.append(summary.id);
    }
    for (const QUuid& id : empty)
        removeSessionLocally(id);
}

QUuid PanelState::startNewSession() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An empty cached session is reused instead of adding another. It keeps its creation time,
    // gets the current time as update time, and the other empty sessions are removed.
    if (const std::optional<QUuid> reusable = firstEmptyCachedSessionID()) {
        const QDateTime createdAt = m_sessionCreatedAtByID.value(*reusable, now);
        m_sessionCreatedAtByID.insert(*reusable, createdAt);
        upsertSessionSummary(*reusable, untitledSessionTitle, createdAt, now);
        removeEmptySessions(*reusable);
        selectSession(*reusable);
        return *reusable;
    }
    const QUuid id = QUuid::createUuid();
    setActiveSessionID(id);
    m_pendingSessionActivationID.reset();
    setLoadingSession(false);
    m_sessionCreatedAtByID.insert(id, now);
    // The new session is cached with no messages and marked fully loaded, so it is never read from
    // the store.
    m_sessionMessagesByID.insert(id, {});
    m_sessionVisibleStartIndexByID.insert(id, 0);
    m_sessionFullyLoaded.insert(id);
    m_pendingReplyIDsBySession.insert(id, {});
    touchSessionCache(id);
    upsertSessionSummary(id, untitledSessionTitle, now, now);
    // Called after the summary is added, so the new session itself is spared as the exception.
    removeEmptySessions(id);
    refreshActiveSessionView();
    renewComposerFocusToken();
    return id;
}

void PanelState::upsertSessionSummary(const QUuid& id, const QString& title, const QDateTime& createdAt,
                                      const QDateTime& updatedAt) {
    // Changed where it lies: copies handed out before keep their rows, and only the touched
    // block of a long history is copied.
    if (m_sessionHistory.upsert({id, title, createdAt, updatedAt}))
        Q_EMIT sessionHistoryChanged();
}

QCoro::Task<void> PanelState::loadSessionHistory() {
    QPointer<PanelState> self(this);
    // Loading until this load ends, whichever way it ends (after the history it set).
    countHistoryLoad(+1);
    const auto loaded = qScopeGuard([self] {
        if (self)
            self->countHistoryLoad(-1);
    });
    // Each load follows a user switch of the store, whatever the order the two were asked in.
    publish(m_sessionStoreStatus, m_services.sessionStore.status(), &PanelState::sessionStoreStatusChanged);
    // The list is read beside the store's check of every page (a long history after an unclean
    // end takes seconds to check): it shows as soon as it is read. Damage the read meets, or the
    // check has already found, is said instead of chats that would open empty.
    ChatSessionStore::HistoryWithNewestPage read =
        co_await m_services.sessionStore.loadSessionHistoryAsync(sessionPageSize);
    if (!self)
        co_return;
    // When opening the store failed, the read is emptied and an empty history is applied.
    if (m_services.sessionStore.status().state == ChatSessionStore::OpenStatus::State::openFailed)
        read = {};
    // Only the ids from this read may be taken back after a failed check; sessions added meanwhile
    // are not in this list.
    QList<QUuid> listed;
    listed.reserve(read.summaries.size());
    for (const ChatSessionSummary& summary : std::as_const(read.summaries))
        listed.append(summary.id);
    applyLoadedHistory(std::move(read));
    // The history is loading until its pages are checked: a check that finds damage takes the
    // listed chats back (a history whose messages cannot be read is not listed as chats that
    // open empty), keeping those this run has changed since.
    const ChatSessionStore::OpenStatus checked = co_await m_services.sessionStore.pagesCheckedAsync();
    if (!self)
        co_return;
    if (checked.state == ChatSessionStore::OpenStatus::State::openFailed) {
        for (const QUuid& id : std::as_const(listed)) {
            // Sessions with unsaved changes or replies still pending stay listed.
            if (!m_unsavedSessions.contains(id) && m_pendingReplyIDsBySession.value(id).isEmpty())
                removeSessionLocally(id);
        }
    }
    publish(m_sessionStoreStatus, checked, &PanelState::sessionStoreStatusChanged);
}

void PanelState::applyLoadedHistory(ChatSessionStore::HistoryWithNewestPage read) {
    const QList<ChatSessionSummary>& summaries = read.summaries;
    // A session started while the list was read (a send right after sign-in) stays listed
    // and stays active, as this run knows it: the store may hold an earlier save of it (before
    // its title came, say), and the saves still queued write what is shown here.
    QHash<QUuid, ChatSessionSummary> known;
    // Cached sessions keep their in-memory summary over the stored one.
    for (const ChatSessionSummary& summary : std::as_const(m_sessionHistory)) {
        if (m_sessionMessagesByID.contains(summary.id))
            known.insert(summary.id, summary);
    }
    QList<ChatSessionSummary> history;
    history.reserve(summaries.size() + known.size());
    for (const ChatSessionSummary& summary : summaries)
        history.append(known.contains(summary.id) ? known.take(summary.id) : summary);
    // Cached sessions missing from the read are added after the read ones.
    for (const ChatSessionSummary& summary : std::as_const(m_sessionHistory)) {
        if (known.contains(summary.id))
            history.append(known.take(summary.id));
    }
    // Newest update first; the stable sort keeps the earlier order among equal times.
    std::stable_sort(history.begin(), history.end(), [](const ChatSessionSummary& a, const ChatSessionSummary& b) {
        return a.updatedAt > b.updatedAt;
    });
    setSessionHistory(SessionHistory(history));
    for (const ChatSessionSummary& summary : summaries)
        m_sessionCreatedAtByID.insert(summary.id, summary.createdAt);
    // An active session that is cached stays active; the loaded history does not change the
    // selection.
    if (m_activeSessionID && m_sessionMessagesByID.contains(*m_activeSessionID))
        return;
    if (!history.isEmpty()) {
        const QUuid first = history.first().id;
        // The newest page that came with the history is used only when it belongs to the session
        // now selected; otherwise that session's page is read separately.
        selectSession(first, first == read.newestSessionID
                                 ? std::optional<ChatSessionStore::MessagePage>(std::move(read.newestPage))
                                 : std::nullopt);
    } else {
        setActiveSessionID(std::nullopt);
        setLoadingSession(false);
        refreshActiveSessionView();
    }
}

ChatMessage PanelState::displayMessage(const ChatMessage& message) const {
    // The streaming copy replaces the stored message with the same id, so the text being received
    // is the one shown.
    if (m_activeStreamingAssistantMessage && m_activeStreamingAssistantMessage->id == message.id)
        return *m_activeStreamingAssistantMessage;
    return message;
}

bool PanelState::hasEarlierMessages(const QUuid& sessionID) const {
    // True while older messages are either cached but not in the window, or not yet read from the
    // store.
    return visibleStartIndex(sessionID) > 0 || !m_sessionFullyLoaded.contains(sessionID);
}

void PanelState::schedulePrerender(const QList<ChatMessage>& messages) {
    // The font size is read at scheduling time. Both values are captured by value, so the pool
    // thread reads no member of this object.
    const double fontSize = m_uiFontSize;
    QThreadPool::globalInstance()->start([messages, fontSize] { prerenderAssistantMessages(messages, fontSize); });
}

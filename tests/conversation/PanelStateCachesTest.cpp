// What the state keeps beside the visible conversation: the bounded cache of sessions, title
// requests outliving their session or user, and the render caches warmed from loaded pages.
#include "ConversationFixture.h"
#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/ConversationAttributedTextBuilder.h"

#include <QThreadPool>

#include <cstdlib>
#include <new>

// Heap objects made on the calling thread, to tell a render-cache hit from a miss: a hit
// copies a shared value out, while building styled text always makes a new one. Qt's own
// strings and lists do not come through here (they use malloc directly). The address sanitizer
// brings its own operator new and delete, which must pair with its malloc: under it nothing is
// replaced, and the counts are not taken.
namespace {
thread_local long long t_heapObjects = 0;
constexpr bool kCountsHeapObjects = !TestSupport::addressSanitized;
}  // namespace

#ifndef ZUMVEL_ADDRESS_SANITIZED
void* operator new(std::size_t size) {
    ++t_heapObjects;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    ++t_heapObjects;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

ChatMessage storedMessage(ChatMessage::Role role, const QString& text, int sortIndex, bool isError = false) {
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.text = text;
    message.sortIndex = sortIndex;
    message.isError = isError;
    return message;
}

class PanelStateCachesTest : public ConversationFixture {
protected:
    QUuid storeSession(const QList<ChatMessage>& messages, const QDateTime& updatedAt,
                       const QString& title = QStringLiteral("stored")) {
        const QUuid id = QUuid::createUuid();
        EXPECT_TRUE(await(store->saveSessionAsync(id, title, updatedAt, updatedAt, messages)));
        return id;
    }
    QUuid storeExchange(const QString& name, const QDateTime& updatedAt) {
        return storeSession({storedMessage(ChatMessage::Role::user, name + QStringLiteral(" question"), 0),
                             storedMessage(ChatMessage::Role::assistant, name + QStringLiteral(" answer"), 1)},
                            updatedAt, name);
    }
    void restart() {
        state.reset();
        state = makeState();
        ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
    }
    void selectAndWait(const QUuid& id) {
        state->selectSession(id);
        ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
        ASSERT_EQ(state->activeSessionID(), id);
        ASSERT_FALSE(state->messages().isEmpty());
    }
    int cachedCount(const QList<QUuid>& ids) const {
        int count = 0;
        for (const QUuid& id : ids)
            count += state->cachedMessages(id).has_value() ? 1 : 0;
        return count;
    }
};

TEST_F(PanelStateCachesTest, SeventhCachedSessionEvictsTheLeastRecentlyUsedThatIsNotBusy) {
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QList<QUuid> s;  // s[0] oldest … s[7] newest
    for (int i = 0; i < 8; ++i)
        s.append(storeExchange(QStringLiteral("session %1").arg(i), base.addSecs(i)));
    restart();
    ASSERT_EQ(state->activeSessionID(), s[7]);

    // s[0] gets a reply in flight: busy from then on, however long unused.
    selectAndWait(s[0]);
    FakeProvider::Script slow;
    slow.text = {QStringLiteral("late answer")};
    slow.firstDelayMs = 4000;
    provider.setScript(slow);
    state->setQuestionInput(QStringLiteral("keep me busy"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);

    for (int i = 1; i <= 5; ++i)
        selectAndWait(s[i]);
    // Seven were cached; the least recently used one, idle, went.
    EXPECT_FALSE(state->cachedMessages(s[7]).has_value());
    EXPECT_EQ(cachedCount(s), 6);
    EXPECT_EQ(state->sessionCacheTouchOrder(), (QList<QUuid>{s[0], s[1], s[2], s[3], s[4], s[5]}));

    // Next, s[0] is the least recently used but busy: s[1] goes instead.
    selectAndWait(s[6]);
    EXPECT_TRUE(state->cachedMessages(s[0]).has_value());
    EXPECT_FALSE(state->cachedMessages(s[1]).has_value());
    EXPECT_EQ(cachedCount(s), 6);

    // The busy session's reply still lands in its cache and is saved.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto cached = state->cachedMessages(s[0]);
            return cached && cached->last().text == QStringLiteral("late answer");
        },
        30000));
    await(state->flushPendingSaves());
    EXPECT_EQ(storedMessages(s[0]).last().text, QStringLiteral("late answer"));

    // An evicted session is read from the store again when selected, whole.
    state->selectSession(s[7]);
    EXPECT_TRUE(state->isLoadingSession());
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
    ASSERT_EQ(state->messages().size(), 2);
    EXPECT_EQ(state->messages().last().text, QStringLiteral("session 7 answer"));
    EXPECT_EQ(cachedCount(s), 6);
}

TEST_F(PanelStateCachesTest, TitleArrivingAfterItsSessionOrUserIsGoneIsDropped) {
    const QString titleMark = QStringLiteral("生成一个简短中文标题");
    const QString lateTitle = QStringLiteral("迟到的标题");
    const QString user2 = QStringLiteral("user-2");
    struct Case {
        const char* name;
        std::function<void(const QUuid& sessionID)> action;
        // The first user's stored sessions afterwards: none, or the one saved before, untitled.
        bool keptForTheFirstUser;
    };
    const QList<Case> cases = {
        {"session deleted", [&](const QUuid& id) { state->deleteSession(id); }, false},
        {"another user",
         [&](const QUuid&) {
             store->switchUser(user2);
             state->reloadForCurrentUser();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->switchUser(kUser);
        state = makeState();
        ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
        const qsizetype titleRequestsBefore = providerRequestsContaining(titleMark).size();

        FakeProvider::Script answer;
        answer.text = {QStringLiteral("the answer")};
        provider.setScript(answer);
        // The title request, asked once the answer is final, is slow to come back.
        const QMetaObject::Connection hook = QObject::connect(state.get(), &PanelState::messagesChanged, [&] {
            const QList<ChatMessage> messages = state->messages();
            if (!messages.isEmpty() && messages.last().text == QStringLiteral("the answer")) {
                FakeProvider::Script title;
                title.text = {QStringLiteral("标题：") + lateTitle};
                title.firstDelayMs = 1500;
                provider.setScript(title);
            }
        });
        sendAndWait(*state, QStringLiteral("title me"));
        QObject::disconnect(hook);
        const QUuid sessionID = *state->activeSessionID();
        await(state->flushPendingSaves());
        ASSERT_TRUE(waitUntil([&] { return providerRequestsContaining(titleMark).size() == titleRequestsBefore + 1; }));
        const int endedBefore = provider.endedResponses();

        c.action(sessionID);
        // The provider has sent the title (or been left by the backend); a moment more for it to
        // come back through the backend.
        ASSERT_TRUE(waitUntil([&] { return provider.endedResponses() > endedBefore; }, 30000));
        spin(1000);

        for (const ChatSessionSummary& summary : state->sessionHistory())
            EXPECT_NE(summary.title, lateTitle);
        EXPECT_FALSE(state->cachedMessages(sessionID).has_value());
        store->switchUser(user2);
        EXPECT_TRUE(storedSummaries().isEmpty());
        store->switchUser(kUser);
        const QList<ChatSessionSummary> kept = storedSummaries();
        if (c.keptForTheFirstUser) {
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(kept.first().id, sessionID);
            EXPECT_EQ(kept.first().title, PanelState::untitledSessionTitle);
        } else {
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_TRUE(storedMessages(sessionID).isEmpty());
        }
    }
}

// The styled texts a message view asks for, at a font size: the number of heap objects made.
long long viewLookups(const QList<AssistantDisplaySegment>& segments, bool isError, double fontSize) {
    const long long before = t_heapObjects;
    for (const AssistantDisplaySegment& segment : segments) {
        if (segment.kind == AssistantDisplaySegment::Kind::regular)
            ConversationAttributedTextBuilder::attributedTextForBlocks(segment.blocks, isError, false, fontSize);
        else if (segment.kind == AssistantDisplaySegment::Kind::copyBody)
            ConversationAttributedTextBuilder::attributedTextForCopyBody(segment.text, isError, false, fontSize);
    }
    return t_heapObjects - before;
}

TEST_F(PanelStateCachesTest, LoadedPagesLeaveTheirRepliesInTheRenderCachesTheViewsRead) {
    // Texts no earlier test rendered.
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString older = QStringLiteral("较早的回答 ") + nonce + QStringLiteral("\n\n<zumvel_copy>npm install ") +
                          nonce + QStringLiteral("</zumvel_copy>\n\n```\ncode\n```\n\n- one\n- two ") + nonce;
    const QString failed = QStringLiteral("  出错了 ") + nonce + QStringLiteral("  \n");
    QList<ChatMessage> messages;
    messages.append(storedMessage(ChatMessage::Role::user, QStringLiteral("q0"), 0));
    messages.append(storedMessage(ChatMessage::Role::assistant, older, 1));
    for (int i = 2; i < 30; ++i)
        messages.append(storedMessage(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                      QStringLiteral("filler %1").arg(i), i));
    messages.append(storedMessage(ChatMessage::Role::user, QStringLiteral("q30"), 30));
    messages.append(storedMessage(ChatMessage::Role::assistant, failed, 31, true));
    const QUuid id = storeSession(messages, QDateTime::currentDateTimeUtc());

    const QList<AssistantDisplaySegment> failedSegments =
        AssistantMessageRenderCache::displaySegments(failed.trimmed());
    const QList<AssistantDisplaySegment> olderSegments = AssistantMessageRenderCache::displaySegments(older);
    QList<AssistantDisplaySegment::Kind> kinds;
    for (const AssistantDisplaySegment& segment : olderSegments)
        kinds.append(segment.kind);
    ASSERT_EQ(kinds, (QList<AssistantDisplaySegment::Kind>{
                         AssistantDisplaySegment::Kind::regular, AssistantDisplaySegment::Kind::copyBody,
                         AssistantDisplaySegment::Kind::code, AssistantDisplaySegment::Kind::regular}));

    // Opening the session loads its newest page (the error reply) and pre-renders it.
    state->setUIFontSize(16);
    restart();
    ASSERT_EQ(state->activeSessionID(), id);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    if (kCountsHeapObjects) {
        EXPECT_EQ(viewLookups(failedSegments, true, 16), 0) << "the error reply, at the state's size";
    }

    // Scrolling up reads the older page, which is pre-rendered too.
    state->loadOlderMessagesIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingOlderMessages(); }));
    ASSERT_EQ(state->messages().size(), 32);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    if (!kCountsHeapObjects)
        GTEST_SKIP() << "the address sanitizer owns operator new: cache hits are not counted";
    EXPECT_EQ(viewLookups(olderSegments, false, 16), 0) << "the older reply";

    // Other keys miss: another size, or the other error flag (which proves the count sees misses).
    EXPECT_GT(viewLookups(olderSegments, false, 17), 0);
    EXPECT_GT(viewLookups(failedSegments, false, 16), 0);
}

}  // namespace

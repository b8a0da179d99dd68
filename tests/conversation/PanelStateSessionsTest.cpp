// Sessions over the real store: paging, a send into a session whose first page is still
// loading, deletion through the confirmation, and the per-user reset.
#include "ConversationFixture.h"
#include "RawDatabase.h"
#include "config/LocalizationManager.h"
#include "conversation/SessionDeletionConfirmation.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

class PanelStateSessionsTest : public ConversationFixture {
protected:
    // A stored session of `count` alternating messages, sort indexes 0…count−1.
    QUuid storeSession(int count, const QString& title, const QDateTime& updatedAt) {
        const QUuid id = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < count; ++i) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
            message.text = QStringLiteral("message %1").arg(i);
            message.sortIndex = i;
            messages.append(message);
        }
        EXPECT_TRUE(await(store->saveSessionAsync(id, title, updatedAt, updatedAt, messages)));
        return id;
    }

    QString databasePath() const { return dir.filePath(QStringLiteral("data/users/user-1/chat_sessions.sqlite3")); }

    // Adds a user message to the session and schedules its save.
    void addMessage(const QUuid& sessionID, const QString& text) {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.role = ChatMessage::Role::user;
        message.text = text;
        state->appendMessage(message, sessionID);
        state->schedulePersist(sessionID);
    }

    bool isStored(const QUuid& sessionID) {
        const QList<ChatSessionSummary> summaries = storedSummaries();
        return std::any_of(summaries.begin(), summaries.end(), [&](const auto& s) { return s.id == sessionID; });
    }

    // A chat of twenty messages and a newer one of two, and a start after an unclean end: every
    // page is read before the other chats' messages, and that reading is held until the test
    // lets it go. The older chat's id.
    QUuid startAfterAnUncleanEndWithAChatOfTwenty() {
        const QUuid older = storeSession(20, QStringLiteral("旧会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
        storeSession(2, QStringLiteral("新会话"), QDateTime::currentDateTimeUtc());
        state.reset();
        store->switchUser(std::nullopt);
        QFile::remove(ChatSessionStore::soundCloseMarkPath(databasePath()));
        ChatSessionStore::holdPageChecksForTests(true);
        store->switchUser(kUser);
        state = makeState();
        EXPECT_TRUE(waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
        EXPECT_TRUE(ChatSessionStore::pageCheckWaitingForTests());
        return older;
    }

    // As startAfterAnUncleanEndWithAChatOfTwenty(), then that chat selected and the question sent
    // while it still loads. The chat's id.
    QUuid askWhileTheChatOfTwentyLoads(const QString& question) {
        const QUuid older = startAfterAnUncleanEndWithAChatOfTwenty();
        state->selectSession(older);
        EXPECT_TRUE(state->isLoadingSession());
        state->setQuestionInput(question);
        state->sendTapped();
        EXPECT_EQ(state->pendingReplyIDs().size(), 1);
        return older;
    }

    void restart() {
        state.reset();
        state = makeState();
        ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
    }
};

TEST_F(PanelStateSessionsTest, LongSessionOpensOnItsNewestPageAndPagesBackwards) {
    const QUuid id = storeSession(45, QStringLiteral("长会话"), QDateTime::currentDateTimeUtc());
    restart();
    ASSERT_EQ(state->activeSessionID(), id);
    ASSERT_EQ(state->messages().size(), 30);
    EXPECT_EQ(state->messages().first().text, QStringLiteral("message 15"));
    EXPECT_EQ(state->scrollToRestoredBottomID(), state->messages().last().id);
    EXPECT_TRUE(state->hasEarlierMessages(id));

    const QUuid anchor = state->messages().first().id;
    state->loadOlderMessagesIfNeeded();
    EXPECT_TRUE(state->isLoadingOlderMessages());
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingOlderMessages(); }));
    ASSERT_EQ(state->messages().size(), 45);
    EXPECT_EQ(state->messages().first().text, QStringLiteral("message 0"));
    EXPECT_EQ(state->scrollToAnchorAfterPrepend(), anchor);
    EXPECT_FALSE(state->hasEarlierMessages(id));
    state->loadOlderMessagesIfNeeded();  // nothing older
    EXPECT_FALSE(state->isLoadingOlderMessages());
}

// The newest session's first page is read with the history: by the time anything queued when
// the history was listed runs, that session shows its page and nothing is loading.
TEST_F(PanelStateSessionsTest, TheNewestSessionsFirstPageComesWithTheHistory) {
    storeSession(3, QStringLiteral("旧会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
    const QUuid newest = storeSession(45, QStringLiteral("新会话"), QDateTime::currentDateTimeUtc());
    bool checked = false;
    std::optional<QUuid> active;
    bool loading = true;
    qsizetype shown = 0;
    QObject::connect(state.get(), &PanelState::sessionHistoryChanged, state.get(), [&] {
        if (state->sessionHistory().isEmpty() || checked)
            return;
        checked = true;
        QMetaObject::invokeMethod(
            state.get(),
            [&] {
                active = state->activeSessionID();
                loading = state->isLoadingSession();
                shown = state->messages().size();
            },
            Qt::QueuedConnection);
    });
    state->reloadForCurrentUser();
    ASSERT_TRUE(waitUntil([&] { return checked && active; }));
    EXPECT_EQ(*active, newest);
    EXPECT_FALSE(loading);
    EXPECT_EQ(shown, 30);
    EXPECT_EQ(state->messages().last().text, QStringLiteral("message 44"));
    EXPECT_EQ(state->scrollToRestoredBottomID(), state->messages().last().id);
    EXPECT_TRUE(state->hasEarlierMessages(newest));
}

TEST_F(PanelStateSessionsTest, SendWhileTheFirstPageLoadsKeepsEverySortIndexUnique) {
    const QUuid older = storeSession(40, QStringLiteral("旧会话"), QDateTime::currentDateTimeUtc().addSecs(-60));
    const QUuid newer = storeSession(2, QStringLiteral("新会话 A"), QDateTime::currentDateTimeUtc());
    restart();
    ASSERT_EQ(state->activeSessionID(), newer);

    FakeProvider::Script script;
    script.text = {QStringLiteral("答复")};
    provider.setScript(script);
    state->selectSession(older);
    ASSERT_TRUE(state->isLoadingSession());
    sendAndWait(*state, QStringLiteral("接着聊"));  // sent before the page arrived
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));

    const QList<ChatMessage> cached = *state->cachedMessages(older);
    ASSERT_EQ(cached.size(), 32);  // the newest page of 30, then the two new messages
    EXPECT_EQ(cached[29].text, QStringLiteral("message 39"));
    EXPECT_EQ(cached[30].text, QStringLiteral("接着聊"));
    EXPECT_EQ(cached[30].sortIndex, 40);
    EXPECT_EQ(cached[31].sortIndex, 41);

    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(older);
    ASSERT_EQ(saved.size(), 42);
    QSet<int> indexes;
    for (const ChatMessage& message : saved)
        indexes.insert(message.sortIndex);
    EXPECT_EQ(indexes.size(), 42);
    EXPECT_EQ(saved[40].text, QStringLiteral("接着聊"));
    EXPECT_EQ(saved[41].text, QStringLiteral("答复"));
}

// A question sent while its chat still says it is loading (its messages wait for the store's
// reading of every page after an unclean end) goes to the model once they are read, with the turns
// the user then sees above it, not without them.
TEST_F(PanelStateSessionsTest, AQuestionSentWhileItsChatLoadsGoesWithTheChatsEarlierMessages) {
    const auto release = qScopeGuard([] { ChatSessionStore::holdPageChecksForTests(false); });
    const QUuid older = startAfterAnUncleanEndWithAChatOfTwenty();

    FakeProvider::Script script;
    script.text = {QStringLiteral("接着说")};
    provider.setScript(script);
    state->selectSession(older);
    ASSERT_TRUE(state->isLoadingSession());
    state->setQuestionInput(QStringLiteral("第十九条说了什么？"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));

    const QList<QJsonObject> asked = providerRequestsContaining(QStringLiteral("第十九条说了什么？"));
    ASSERT_EQ(asked.size(), 1);
    const QByteArray request = QJsonDocument(asked.first()).toJson();
    EXPECT_TRUE(request.contains("message 19"))
        << "sent without the chat's earlier messages: " << request.toStdString();
    const QList<ChatMessage> shown = state->messages();
    ASSERT_EQ(shown.size(), 22);
    EXPECT_EQ(shown[19].text, QStringLiteral("message 19"));
    EXPECT_EQ(shown[20].text, QStringLiteral("第十九条说了什么？"));
    EXPECT_EQ(shown[21].text, QStringLiteral("接着说"));
}

// A Stop while the question waits for its chat's messages: nothing goes to the model once they
// are read, and the chat's next question goes alone.
TEST_F(PanelStateSessionsTest, AStopWhileTheQuestionWaitsForItsChatSendsNothingOnceItLoads) {
    const auto release = qScopeGuard([] { ChatSessionStore::holdPageChecksForTests(false); });
    askWhileTheChatOfTwentyLoads(QStringLiteral("停下的问题"));
    ASSERT_FALSE(HasFailure());
    state->stopReply();
    EXPECT_TRUE(state->pendingReplyIDs().isEmpty());
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));

    FakeProvider::Script script;
    script.text = {QStringLiteral("接着说")};
    provider.setScript(script);
    sendAndWait(*state, QStringLiteral("下一个问题"));
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("停下的问题")).isEmpty()) << "the stopped question went out";
    EXPECT_EQ(providerRequestsContaining(QStringLiteral("下一个问题")).size(), 1);
    const QList<ChatMessage> shown = state->messages();
    ASSERT_EQ(shown.size(), 24);
    EXPECT_EQ(shown[20].text, QStringLiteral("停下的问题"));
    EXPECT_TRUE(shown[21].text.isEmpty());
    EXPECT_EQ(shown[23].text, QStringLiteral("接着说"));
}

// A quit while the question waits for its chat's messages: it never went out, and a start shows it
// with the line that says so.
TEST_F(PanelStateSessionsTest, AQuitWhileTheQuestionWaitsForItsChatLeavesItSayingItWasNotSent) {
    const auto release = qScopeGuard([] { ChatSessionStore::holdPageChecksForTests(false); });
    const QUuid older = askWhileTheChatOfTwentyLoads(QStringLiteral("没发出的问题"));
    ASSERT_FALSE(HasFailure());
    // As the quit and the sign-out do; the reading of a short history is not cut short, and ends.
    state->leaveRunningReplies(PanelState::Leaving::quit);
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_NO_FATAL_FAILURE(restartInto(older));
    const QList<ChatMessage> shown = state->messages();
    ASSERT_EQ(shown.size(), 22);
    EXPECT_EQ(shown[19].text, QStringLiteral("message 19"));
    EXPECT_EQ(shown[20].text, QStringLiteral("没发出的问题"));
    EXPECT_TRUE(shown[21].text.isEmpty());
    EXPECT_EQ(shown[21].warningText,
              LocalizationManager(*settings).localized(QStringLiteral("message.questionNotSent")));
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("没发出的问题")).isEmpty());
}

TEST_F(PanelStateSessionsTest, DeletionGoesThroughTheConfirmation) {
    const QUuid kept = storeSession(2, QStringLiteral("保留"), QDateTime::currentDateTimeUtc().addSecs(-60));
    const QUuid doomed = storeSession(2, QStringLiteral("删除我"), QDateTime::currentDateTimeUtc());
    restart();
    ASSERT_EQ(state->activeSessionID(), doomed);

    QList<ChatSessionSummary> told;
    SessionDeletionConfirmation question(*state, [&](const ChatSessionSummary& s) { told.append(s); });
    SessionDeletionConfirmation otherView(*state, {});
    const ChatSessionSummary summary = state->sessionHistory().first();

    // Cancelling, or the dialog going away, deletes nothing.
    question.setSessionPendingDeletion(summary);
    EXPECT_TRUE(question.isPresented());
    question.cancel();
    question.setSessionPendingDeletion(summary);
    question.setPresented(false);
    EXPECT_FALSE(question.sessionPendingDeletion().has_value());
    spin(100);
    EXPECT_EQ(state->sessionHistory().size(), 2);
    EXPECT_TRUE(told.isEmpty());

    question.setSessionPendingDeletion(summary);
    otherView.setSessionPendingDeletion(state->sessionHistory().last());
    question.confirm();
    EXPECT_EQ(told, QList<ChatSessionSummary>{summary});
    EXPECT_FALSE(question.isPresented());
    EXPECT_TRUE(otherView.isPresented());
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 1; }));
    EXPECT_EQ(state->sessionHistory().first().id, kept);
    EXPECT_FALSE(state->activeSessionID().has_value());
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_TRUE(storedMessages(doomed).isEmpty());
    EXPECT_EQ(storedSummaries().size(), 1);
    question.confirm();  // nothing held: nothing happens
    EXPECT_EQ(told.size(), 1);
}

// A save whose debounce ends while the session's delete waits in the store's queue must not
// write the session back. The store is held busy for a moment after the delete is asked for,
// so that for the offsets below 250 ms the debounce ends during the delete.
TEST_F(PanelStateSessionsTest, ASaveDueWhileTheDeleteRunsDoesNotBringTheSessionBack) {
    for (int offset = 240; offset <= 260; offset += 4) {
        SCOPED_TRACE(offset);
        const QUuid id = state->startNewSession();
        addMessage(id, QStringLiteral("first"));
        await(state->flushPendingSaves());
        ASSERT_TRUE(isStored(id));

        addMessage(id, QStringLiteral("second"));
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= offset; }, 1000);
        {
            RawDatabase busy(databasePath());
            busy.exec("BEGIN IMMEDIATE;");
            state->deleteSession(id);
            waitUntil([&] { return clock.elapsed() >= 320; }, 1000);
            busy.exec("COMMIT;");
        }
        ASSERT_TRUE(waitUntil([&] { return !isStored(id) && state->sessionHistory().isEmpty(); }));
        await(state->flushPendingSaves());
        spin(300);
        EXPECT_FALSE(isStored(id));
        EXPECT_FALSE(state->hasPendingPersist(id));
    }
}

TEST_F(PanelStateSessionsTest, AFailedDeleteKeepsTheSessionAndWritesItsNewestSave) {
    const QUuid id = state->startNewSession();
    addMessage(id, QStringLiteral("first"));
    await(state->flushPendingSaves());
    RawDatabase(databasePath())
        .exec("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'kept'); END;");

    addMessage(id, QStringLiteral("second"));
    {
        // The delete waits for the store; meanwhile the session changes again.
        RawDatabase busy(databasePath());
        busy.exec("BEGIN IMMEDIATE;");
        state->deleteSession(id);
        spin(20);
        addMessage(id, QStringLiteral("third"));
        spin(300);
        busy.exec("COMMIT;");
    }
    ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText().has_value(); }));
    EXPECT_EQ(state->composerTransientBannerText(), QStringLiteral("删除失败：kept"));
    ASSERT_TRUE(waitUntil([&] { return storedMessages(id).size() == 3; }));
    EXPECT_EQ(storedMessages(id).last().text, QStringLiteral("third"));
    EXPECT_EQ(state->activeSessionID(), id);
    EXPECT_EQ(state->messages().size(), 3);
    ASSERT_EQ(state->sessionHistory().size(), 1);
    EXPECT_EQ(state->sessionHistory().first().id, id);
}

TEST_F(PanelStateSessionsTest, AnotherUserStartsClearWithoutThePreviousUsersPendingSaveOrSelection) {
    FakeProvider::Script script;
    script.text = {QStringLiteral("第一位用户的回答")};
    provider.setScript(script);
    sendAndWait(*state, QStringLiteral("第一位用户的问题"));
    await(state->flushPendingSaves());
    const QUuid sessionID = *state->activeSessionID();
    const QUuid replyID = state->messages().last().id;

    // Rated inside the debounce, then the user changes: that change is abandoned.
    state->setAssistantFeedback(replyID, ChatMessage::AssistantFeedback::upvoted);
    ASSERT_TRUE(state->hasPendingPersist(sessionID));
    state->setCurrentSelection(QStringLiteral("copied by the first user"), QDateTime::currentDateTimeUtc());
    state->setQuestionInput(QStringLiteral("draft"));
    const double fontSize = state->uiFontSize();

    store->switchUser(QStringLiteral("user-2"));
    state->reloadForCurrentUser();
    EXPECT_FALSE(state->currentSelection().has_value());
    EXPECT_FALSE(state->selectionCapturedAt().has_value());
    EXPECT_TRUE(state->questionInput().isEmpty());
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_EQ(state->uiFontSize(), fontSize);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
    spin(400);
    EXPECT_TRUE(state->sessionHistory().isEmpty());

    store->switchUser(kUser);
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().feedback, ChatMessage::AssistantFeedback::none);
}

}  // namespace

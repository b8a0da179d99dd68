// The history as a sign-in loads it over a store that reads every page first: listed as soon as
// it is read, loading until every page is, never empty meanwhile; damage found by that reading
// takes the list back; a chat sent meanwhile keeps the title it got; and a send that meets a
// damaged page says the history is damaged, in the interface language.
#include "ConversationFixture.h"
#include "RawDatabase.h"
#include "StoreFaults.h"
#include "config/LocalizationManager.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

using ConversationTest::waitUntil;

namespace {

using State = ChatSessionStore::OpenStatus::State;
using Cause = ChatSessionStore::OpenStatus::Cause;

class PanelStateHistoryLoadTest : public ConversationFixture {
protected:
    void TearDown() override {
        ChatSessionStore::holdPageChecksForTests(false);
        ConversationFixture::TearDown();
    }
    QString databasePath() const {
        return dir.filePath(QStringLiteral("data/users/") + kUser + QStringLiteral("/chat_sessions.sqlite3"));
    }
    // A sign-out, and the user's database as an earlier run left it (14 sessions, its log beside it).
    void signOutOverAnEarlierRun() {
        store->switchUser(std::nullopt);
        state->reloadForCurrentUser();
        ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
        StoreFaults::prepareUserDatabase(databasePath(), std::nullopt);
    }
    // The user signs in again, with the store's reading of every page held until released.
    void signInWhileTheCheckIsHeld() {
        ChatSessionStore::holdPageChecksForTests(true);
        store->switchUser(kUser);
        state->reloadForCurrentUser();
        ASSERT_TRUE(waitUntil([] { return ChatSessionStore::pageCheckWaitingForTests(); }));
    }
};

// After an unclean end the store reads every page before its first write: the list shows as soon
// as it is read, beside that reading, and the history says it is loading until the reading is over.
TEST_F(PanelStateHistoryLoadTest, TheListShowsWhileEveryPageIsStillBeingRead) {
    signOutOverAnEarlierRun();
    QList<std::pair<bool, qsizetype>> seen;  // loading, sessions listed: at every change of either
    const auto note = [&] { seen.append({state->isLoadingHistory(), state->sessionHistory().size()}); };
    QObject::connect(state.get(), &PanelState::isLoadingHistoryChanged, note);
    QObject::connect(state.get(), &PanelState::sessionHistoryChanged, note);
    signInWhileTheCheckIsHeld();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 14; }))
        << "the list waited for the reading of every page";
    EXPECT_TRUE(ChatSessionStore::pageCheckWaitingForTests());
    EXPECT_TRUE(state->isLoadingHistory());
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession() && !state->messages().isEmpty(); }));
    EXPECT_EQ(state->activeSessionID(), state->sessionHistory().first().id);

    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
    EXPECT_EQ(state->sessionHistory().size(), 14);
    EXPECT_EQ(state->sessionStoreStatus().state, State::open);
    // Never an empty history that is not loading, from the sign-in to the list.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.first().first);
    for (const auto& [loading, listed] : seen)
        EXPECT_TRUE(loading || listed > 0);
}

// Damage that only the reading of every page finds takes the listed chats back once found: the
// history says it is damaged instead of listing chats that open empty.
TEST_F(PanelStateHistoryLoadTest, DamageFoundAfterTheListShowedTakesTheListBack) {
    store->switchUser(std::nullopt);
    state->reloadForCurrentUser();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
    StoreFaults::prepareUserDatabase(databasePath(), std::nullopt);
    {
        // Pages that neither the list nor the newest chat's messages use.
        RawDatabase raw(databasePath());
        raw.exec("CREATE TABLE notes (body TEXT);");
        raw.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO notes SELECT printf('%.200c', 'x') FROM n;");
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    StoreFaults::damageTablePages(databasePath(), QStringLiteral("notes"));
    signInWhileTheCheckIsHeld();
    ASSERT_TRUE(waitUntil([&] { return !state->sessionHistory().isEmpty(); }));
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
    EXPECT_EQ(state->sessionStoreStatus().cause, Cause::damaged);
    EXPECT_TRUE(state->sessionHistory().isEmpty());
    EXPECT_FALSE(state->activeSessionID() && !state->messages().isEmpty());
}

// A chat sent while the store reads every page gets its title; its saves wait for the reading.
// The list read then may already hold the chat's first save, under the title it had before: the
// title this run gave it stays, in the list and in the store.
TEST_F(PanelStateHistoryLoadTest, AChatSentWhileTheHistoryIsCheckedKeepsItsTitle) {
    signOutOverAnEarlierRun();
    signInWhileTheCheckIsHeld();
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("周末行程")};
    provider.setScript(reply);
    const QUuid id = state->startNewSession();
    sendAndWait(*state, QStringLiteral("周末怎么安排？"));
    const auto titleOf = [&]() -> QString {
        for (const ChatSessionSummary& summary : state->sessionHistory())
            if (summary.id == id)
                return summary.title;
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return titleOf() == QStringLiteral("周末行程"); }));

    // The chat's first save, with the title it had then, is in the file when the list is read;
    // another writer holds the file a moment, so the saves after it are not yet.
    RawDatabase raw(databasePath());
    const QByteArray insert = QStringLiteral(
                                  "INSERT INTO sessions (id, title, chat_target_id, created_at, updated_at) "
                                  "VALUES ('%1', '新对话', '', 1, 1);")
                                  .arg(id.toString(QUuid::WithoutBraces).toUpper())
                                  .toUtf8();
    raw.exec(insert.constData());
    raw.exec("BEGIN IMMEDIATE;");
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
    EXPECT_EQ(state->sessionHistory().size(), 15);
    EXPECT_EQ(titleOf(), QStringLiteral("周末行程"));
    EXPECT_EQ(state->activeSessionID(), id);
    raw.exec("ROLLBACK;");

    await(state->flushPendingSaves());
    for (const ChatSessionSummary& summary : storedSummaries())
        if (summary.id == id) {
            EXPECT_EQ(summary.title, QStringLiteral("周末行程"));
        }
    EXPECT_EQ(titleOf(), QStringLiteral("周末行程"));
}

// The application quits while the store still reads every page of a long history (10 MB) after an
// unclean end, with a reply just saved waiting behind that reading: the reading gives way, the flush
// ends within the quit's 5 s, and the reply is there at the next start, which reads every page.
TEST_F(PanelStateHistoryLoadTest, AQuitWhileALongHistorysPagesAreReadStillSavesTheLastReply) {
    store->switchUser(std::nullopt);
    state->reloadForCurrentUser();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
    QDir(QFileInfo(databasePath()).absolutePath()).removeRecursively();
    QDir().mkpath(QFileInfo(databasePath()).absolutePath());
    {
        RawDatabase raw(databasePath());
        raw.exec("PRAGMA journal_mode = WAL;");
        ChatSessionStore::prepareSchema(raw.get());
        for (int i = 0; i < 14; ++i) {
            ChatMessage long_;
            long_.id = QUuid::createUuid();
            long_.text = QStringLiteral("%1 words ").arg(i).repeated(90'000);
            const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, QTimeZone::utc());
            ASSERT_TRUE(ChatSessionStore::saveSession(raw.get(), QUuid::createUuid(), QStringLiteral("long %1").arg(i),
                                                      at, at, {long_}));
        }
    }
    signInWhileTheCheckIsHeld();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 14; }));
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("最后的回答")};
    provider.setScript(reply);
    const QUuid id = state->startNewSession();
    sendAndWait(*state, QStringLiteral("最后的问题"));

    // The quit's steps: what streams is left, then the saves are flushed within the quit's limit.
    state->leaveRunningReplies();
    bool flushed = false;
    auto flush = [](PanelState& s, bool& done) -> QCoro::Task<void> {
        co_await s.flushPendingSaves();
        done = true;
    }(*state, flushed);
    EXPECT_TRUE(waitUntil([&] { return flushed; }, 5000)) << "the saves still wait behind the reading of every page";
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    state.reset();
    store->switchUser(std::nullopt);

    store->switchUser(kUser);
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    const QList<ChatMessage> saved = storedMessages(id);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.first().text, QStringLiteral("最后的问题"));
    EXPECT_EQ(saved.last().text, QStringLiteral("最后的回答"));
}

// A page of the open chat goes bad while the application runs, then a send: the banner says the
// history is damaged (not SQLite's English), both lists say so, and the next send says the same.
TEST_F(PanelStateHistoryLoadTest, ASendThatMeetsDamageSaysTheHistoryIsDamaged) {
    LocalizationManager texts(*settings, [] { return QStringList{}; });
    texts.setLanguage(AppLanguage::en);
    store->switchUser(std::nullopt);
    StoreFaults::prepareUserDatabase(databasePath(), std::nullopt);
    // Opened once and closed sound: the next sign-in need not read every page.
    store->switchUser(kUser);
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    store->switchUser(std::nullopt);
    store->switchUser(kUser);
    state.reset();
    state = std::make_unique<PanelState>(PanelState::Services{*store, *config, *openClaw, *operations, *settings,
                                                              *runtime, tunnels, *desktop.tracker, desktop.monitor,
                                                              *desktop.accessibility, &texts});
    QStringList banners;
    QObject::connect(state.get(), &PanelState::composerTransientBannerTextChanged, [&] {
        if (const auto text = state->composerTransientBannerText();
            text && text->startsWith(QStringLiteral("会话保存失败：")))
            banners << *text;
    });
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession() && !state->messages().isEmpty(); }));
    StoreFaults::damageMessagePages(databasePath());

    sendAndWait(*state, QStringLiteral("a question after the damage"));
    ASSERT_TRUE(waitUntil([&] { return !banners.isEmpty(); }));
    const QString damaged = texts.localized(QStringLiteral("sidebar.historyCause.damaged"));
    EXPECT_EQ(banners.first(), QStringLiteral("会话保存失败：") + damaged);
    EXPECT_EQ(state->sessionStoreStatus().state, State::openFailed);
    EXPECT_EQ(state->sessionStoreStatus().cause, Cause::damaged);

    // In another language, so that the banner's text changes.
    banners.clear();
    texts.setLanguage(AppLanguage::ja);
    state->startNewSession();
    sendAndWait(*state, QStringLiteral("and another one"));
    ASSERT_TRUE(waitUntil([&] { return !banners.isEmpty(); }));
    EXPECT_EQ(banners.first(),
              QStringLiteral("会话保存失败：") + texts.localized(QStringLiteral("sidebar.historyCause.damaged")));
    state.reset();
}

}  // namespace

// The history as a sign-in loads it over a store that reads every page first: listed as soon as
// it is read, loading until every page is, never empty meanwhile; damage found by that reading
// takes the list back; a chat sent meanwhile keeps the title it got; a quit meanwhile saves what
// waits (a history without a log: once the reading ends, which the quit waits for within its
// bound); and a send that meets a damaged page says the history is damaged, in the interface
// language.
#include "ConversationFixture.h"
#include "RawDatabase.h"
#include "StoreFaults.h"
#include "chat/PageCheckCloseWait.h"
#include "config/LocalizationManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimeZone>

#include <mutex>

using ConversationTest::waitUntil;

namespace {

using State = ChatSessionStore::OpenStatus::State;
using Cause = ChatSessionStore::OpenStatus::Cause;

constexpr int kLongHistorySessions = 14;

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
    // A long history (10 MB) an earlier run left, in the journal mode given, with the user signed
    // out.
    void writeLongHistory(const char* journalMode) {
        store->switchUser(std::nullopt);
        state->reloadForCurrentUser();
        ASSERT_TRUE(waitUntil([&] { return !state->isLoadingHistory(); }));
        QDir(QFileInfo(databasePath()).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(databasePath()).absolutePath());
        RawDatabase raw(databasePath());
        raw.exec(QStringLiteral("PRAGMA journal_mode = %1;").arg(QLatin1String(journalMode)).toUtf8().constData());
        ChatSessionStore::prepareSchema(raw.get());
        for (int i = 0; i < kLongHistorySessions; ++i) {
            ChatMessage long_;
            long_.id = QUuid::createUuid();
            long_.text = QStringLiteral("%1 words ").arg(i).repeated(90'000);
            const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, QTimeZone::utc());
            ASSERT_TRUE(ChatSessionStore::saveSession(raw.get(), QUuid::createUuid(), QStringLiteral("long %1").arg(i),
                                                      at, at, {long_}));
        }
    }
    // A question and its answer in a new chat; the chat's id.
    QUuid sendTheLastExchange() {
        FakeProvider::Script reply;
        reply.text = {QStringLiteral("最后的回答")};
        provider.setScript(reply);
        const QUuid id = state->startNewSession();
        sendAndWait(*state, QStringLiteral("最后的问题"));
        return id;
    }
    void expectTheLastExchange(const QUuid& id) {
        const QList<ChatMessage> saved = storedMessages(id);
        ASSERT_EQ(saved.size(), 2);
        EXPECT_EQ(saved.first().text, QStringLiteral("最后的问题"));
        EXPECT_EQ(saved.last().text, QStringLiteral("最后的回答"));
    }
    // The flush of the quit, started: `done` once it has ended.
    QCoro::Task<void> flushInto(bool& done) {
        return [](PanelState& s, bool& out) -> QCoro::Task<void> {
            co_await s.flushPendingSaves();
            out = true;
        }(*state, done);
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
    ASSERT_NO_FATAL_FAILURE(writeLongHistory("WAL"));
    signInWhileTheCheckIsHeld();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == kLongHistorySessions; }));
    const QUuid id = sendTheLastExchange();

    // The quit's steps: what streams is left, then the saves are flushed within the quit's limit.
    state->leaveRunningReplies(PanelState::Leaving::quit);
    bool flushed = false;
    auto flush = flushInto(flushed);
    EXPECT_TRUE(waitUntil([&] { return flushed; }, 5000)) << "the saves still wait behind the reading of every page";
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    state.reset();
    store->switchUser(std::nullopt);

    store->switchUser(kUser);
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    expectTheLastExchange(id);
}

// Qt's messages as they come, from any thread, passed on to the handler before.
class LogLines {
public:
    LogLines() {
        const std::lock_guard lock(s_mutex);
        s_lines.clear();
        s_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            {
                const std::lock_guard lock(s_mutex);
                s_lines.append(text);
            }
            if (s_previous)
                s_previous(type, context, text);
        });
    }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    bool contains(const QString& part) const {
        const std::lock_guard lock(s_mutex);
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString& line) { return line.contains(part); });
    }
    QString all() const {
        const std::lock_guard lock(s_mutex);
        return s_lines.join(u'\n');
    }

private:
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// The close's wait for the reading of a history without a log, and whether that reading ends
// within it.
struct CloseWait {
    const char* name;
    std::optional<std::chrono::milliseconds> wait;  // none: the application's own 20 s
    bool readingEnds;
};

void PrintTo(const CloseWait& closeWait, std::ostream* out) {
    *out << closeWait.name;
}

class RollbackJournalQuitTest : public PanelStateHistoryLoadTest, public ::testing::WithParamInterface<CloseWait> {
protected:
    void TearDown() override {
        PageCheckCloseWait::setForTests(std::nullopt);
        PanelStateHistoryLoadTest::TearDown();
    }
};

// The same quit over a long history in SQLite's rollback journal (a copy, a restore: a file this
// version has not written yet), which can keep no save apart from its pages: the close says it
// waits for the reading, within its bound. A reading that ends within the bound is followed by the
// saves, and the last exchange is kept; one that does not is cut short at the bound, the quit ends
// then, says the saves were not written, and the history keeps everything it held.
TEST_P(RollbackJournalQuitTest, TheQuitWaitsForTheReadingWithinItsBoundAndSaysSo) {
    const CloseWait closeWait = GetParam();
    PageCheckCloseWait::setForTests(closeWait.wait);
    const QString waitText = QString::number(double(PageCheckCloseWait::current().count()) / 1000.0);
    LogLines log;
    ASSERT_NO_FATAL_FAILURE(writeLongHistory("DELETE"));
    signInWhileTheCheckIsHeld();
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == kLongHistorySessions; }));
    const QUuid id = sendTheLastExchange();

    // The quit: what streams is left, the saves are flushed, and once the event loop is over the
    // store is closed (waited for without turning it).
    QElapsedTimer quitting;
    quitting.start();
    state->leaveRunningReplies(PanelState::Leaving::quit);
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(QStringLiteral("the close waits up to %1 s for the reading of every page").arg(waitText));
    })) << log.all().toStdString();
    if (closeWait.readingEnds)
        ChatSessionStore::holdPageChecksForTests(false);
    bool flushed = false;
    auto flush = flushInto(flushed);
    ASSERT_TRUE(waitUntil([&] { return flushed; }, 60000)) << "the flush hangs behind the reading of every page";
    state.reset();
    bool closed = false;
    auto close = [](ChatSessionStore& s, bool& done) -> QCoro::Task<void> {
        co_await s.switchUserAsync(std::nullopt);
        done = true;
    }(*store, closed);
    ASSERT_TRUE(waitUntil([&] { return closed; }, 60000)) << "the store's close hangs behind the reading";
    const bool cutShort = log.contains(
        QStringLiteral("did not end within %1 s; it is cut short, and the saves waiting behind it are not written")
            .arg(waitText));
    EXPECT_EQ(cutShort, !closeWait.readingEnds) << log.all().toStdString();
    if (!closeWait.readingEnds) {
        EXPECT_GE(quitting.elapsed(), PageCheckCloseWait::current().count()) << "the close did not wait its bound";
    }
    ChatSessionStore::holdPageChecksForTests(false);

    // Nothing the file held is lost, and it is sound; the last exchange is there when the reading
    // ended in time.
    EXPECT_EQ(RawDatabase(databasePath()).scalar(QStringLiteral("PRAGMA quick_check")), QStringLiteral("ok"));
    store->switchUser(kUser);
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    EXPECT_EQ(storedSummaries().size(), kLongHistorySessions + (closeWait.readingEnds ? 1 : 0));
    if (closeWait.readingEnds)
        expectTheLastExchange(id);
    else
        EXPECT_FALSE(isStored(id));
}

INSTANTIATE_TEST_SUITE_P(ReadingWithinOrPastTheBound, RollbackJournalQuitTest,
                         ::testing::Values(CloseWait{"EndsWithinTheApplicationsBound", std::nullopt, true},
                                           CloseWait{"OutlastsTheBound", std::chrono::milliseconds(1500), false}),
                         [](const ::testing::TestParamInfo<CloseWait>& info) { return std::string(info.param.name); });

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

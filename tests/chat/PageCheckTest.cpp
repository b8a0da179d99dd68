// The store's reading of every page before its first write: not again for a file it closed sound
// and nobody changed since, nor marked sound after something else wrote into it while it was open,
// cut short by a switch that comes meanwhile (the saves then going into the log only), and a write
// that meets damage makes the store damaged as a read does.
#include "SessionStoreFixture.h"
#include "StoreFaults.h"

#include <QElapsedTimer>
#include <QUrl>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

using State = ChatSessionStore::OpenStatus::State;
using Cause = ChatSessionStore::OpenStatus::Cause;

class PageCheckTest : public SessionStoreFixture {
protected:
    void TearDown() override { ChatSessionStore::holdPageChecksForTests(false); }
    QString path() const { return databasePath(QStringLiteral("u1")); }
    QString mark() const { return ChatSessionStore::soundCloseMarkPath(path()); }

    // Holds the check of every page at its start, switches to the user, and posts the save of a
    // session behind the check: `saved` takes its result once it has run.
    QCoro::Task<void> saveBehindAHeldCheck(QUuid id, QList<ChatMessage> messages,
                                           std::optional<ChatSessionStore::WriteResult>& saved) {
        ChatSessionStore::holdPageChecksForTests(true);
        store->switchUser(QStringLiteral("u1"));
        EXPECT_TRUE(TestSupport::waitUntil([] { return ChatSessionStore::pageCheckWaitingForTests(); }));
        return [](ChatSessionStore& s, QUuid id, QList<ChatMessage> messages,
                  std::optional<ChatSessionStore::WriteResult>& out) -> QCoro::Task<void> {
            out = co_await s.saveSessionAsync(id, QStringLiteral("waiting"), at(1000), at(3000), messages);
        }(*store, id, std::move(messages), saved);
    }

    // An earlier run's history, opened and read whole, with one save of the store's own since.
    void openCheckedWithASave() {
        StoreFaults::prepareUserDatabase(path(), std::nullopt);
        store->switchUser(QStringLiteral("u1"));
        ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
        ASSERT_TRUE(save(QUuid::createUuid(), {message(0)}));
    }

    // Switches to the user with the page checks held: whether a check of every page began before
    // the store said its pages were checked.
    bool switchChecksEveryPage() {
        ChatSessionStore::holdPageChecksForTests(true);
        store->switchUser(QStringLiteral("u1"));
        std::optional<ChatSessionStore::OpenStatus> checked;
        auto watch = [](ChatSessionStore& s, std::optional<ChatSessionStore::OpenStatus>& out) -> QCoro::Task<void> {
            out = co_await s.pagesCheckedAsync();
        }(*store, checked);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return checked || ChatSessionStore::pageCheckWaitingForTests(); }));
        const bool began = !checked && ChatSessionStore::pageCheckWaitingForTests();
        ChatSessionStore::holdPageChecksForTests(false);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return checked.has_value(); }));
        EXPECT_EQ(checked.value_or(ChatSessionStore::OpenStatus{}).state, State::open);
        return began;
    }
};

TEST_F(PageCheckTest, AFileTheStoreClosedSoundIsNotReadAgainUntilSomethingChangesIt) {
    StoreFaults::prepareUserDatabase(path(), std::nullopt);
    // An earlier run left its log: every page is read first.
    EXPECT_TRUE(switchChecksEveryPage());
    EXPECT_EQ(summaries().size(), 14);
    store->switchUser(std::nullopt);
    ASSERT_TRUE(QFile::exists(mark()));
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral("-wal")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mark()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Closed sound, unchanged: the sessions are there at once, and the mark goes while the file
    // is open for writing.
    EXPECT_FALSE(switchChecksEveryPage());
    EXPECT_FALSE(QFile::exists(mark()));
    EXPECT_EQ(summaries().size(), 14);
    ASSERT_TRUE(save(QUuid::createUuid(), {message(0)}));
    store->switchUser(std::nullopt);
    EXPECT_FALSE(switchChecksEveryPage());
    EXPECT_EQ(summaries().size(), 15);
    store->switchUser(std::nullopt);
    store.reset();
    ASSERT_TRUE(QFile::exists(mark()));

    // Changed behind the store (another program, an older version, a restored copy): read again.
    RawDatabase(path()).exec("UPDATE sessions SET title = 'renamed elsewhere' WHERE rowid = 1;");
    store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
    EXPECT_TRUE(switchChecksEveryPage());
    store->switchUser(std::nullopt);

    // A run that ended without closing the file leaves its log, and no mark it could trust.
    EXPECT_FALSE(switchChecksEveryPage());
    ASSERT_TRUE(save(QUuid::createUuid(), {message(0)}));
    ASSERT_TRUE(QFile::exists(path() + QStringLiteral("-wal")));
    ASSERT_FALSE(QFile::exists(mark()));
    const QString copy = dir.filePath(QStringLiteral("unclosed"));
    QDir().mkpath(copy);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        ASSERT_TRUE(QFile::copy(path() + suffix, copy + QStringLiteral("/chat_sessions.sqlite3") + suffix));
    store->switchUser(std::nullopt);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path() + suffix);
        ASSERT_TRUE(QFile::copy(copy + QStringLiteral("/chat_sessions.sqlite3") + suffix, path() + suffix));
    }
    EXPECT_TRUE(switchChecksEveryPage());
    EXPECT_EQ(summaries().size(), 16);
    store->switchUser(std::nullopt);
}

// A sign-out (or another user) while every page is being read: the GUI thread does not wait for
// the reading, a save posted meanwhile goes into the log only (the file keeps what it held), and
// nothing marks the file sound; the next opening reads every page, the log's too. A history is
// long by what the check reads: the file, or the file with the log that an unclosed run left.
class LongHistoryCheckTest : public PageCheckTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongHistoryCheckTest, ASwitchDuringThePageCheckOfALongHistoryCutsItShort) {
    const int logged = GetParam();
    writeLongHistory(path(), logged);
    const qint64 fileBytes = QFileInfo(path()).size();
    const qint64 logBytes = QFileInfo(path() + QStringLiteral("-wal")).size();
    ASSERT_GE(fileBytes + logBytes, 8 * 1024 * 1024);
    if (logged > 0) {
        ASSERT_LT(fileBytes, 8 * 1024 * 1024) << "the file alone is long";
        ASSERT_GT(logBytes, 0);
    }
    ChatSessionStore::holdPageChecksForTests(true);
    store->switchUser(QStringLiteral("u1"));
    ASSERT_TRUE(TestSupport::waitUntil([] { return ChatSessionStore::pageCheckWaitingForTests(); }));
    auto pendingSave =
        store->saveSessionAsync(QUuid::createUuid(), QStringLiteral("meanwhile"), at(1000), at(2000), {message(0)});

    // Were the switch to wait for the check, only this would end it.
    std::atomic<bool> released{false};
    std::atomic<bool> switched{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !switched; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!switched) {
            released = true;
            ChatSessionStore::holdPageChecksForTests(false);
        }
    });
    QElapsedTimer held;
    held.start();
    store->switchUser(std::nullopt);
    switched = true;
    const qint64 heldMs = held.elapsed();
    watchdog.join();
    EXPECT_FALSE(released) << "the switch waited " << heldMs << " ms, until the check was let go";

    EXPECT_TRUE(await(std::move(pendingSave)));
    EXPECT_FALSE(QFile::exists(mark()));
    ChatSessionStore::holdPageChecksForTests(false);
    EXPECT_EQ(sessionsInTheFileAlone(path()), QString::number(kLongHistorySessions - logged));
    EXPECT_TRUE(switchChecksEveryPage());
    EXPECT_EQ(summaries().size(), kLongHistorySessions + 1);
    store->switchUser(std::nullopt);
    RawDatabase raw(path());
    EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA quick_check")), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(FileOrLog, LongHistoryCheckTest, ::testing::Values(0, 7),
                         [](const auto& info) { return std::string(info.param == 0 ? "InTheFile" : "HalfInTheLog"); });

// The application quits (or the user signs out) while a long history's pages are still being read:
// the check gives way, the saves waiting behind it are written at once into the log, and the file
// stays as it was until a later opening has read every page.
TEST_F(PageCheckTest, ACloseToComeCutsALongCheckShortAndTheSavesWaitingBehindItGoIntoTheLog) {
    writeLongHistory(path());
    const QUuid waiting = QUuid::createUuid();
    std::optional<ChatSessionStore::WriteResult> saved;
    auto save = saveBehindAHeldCheck(waiting, {message(0, QStringLiteral("written at the quit"))}, saved);
    store->prepareToClose();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saved.has_value(); }, 5000))
        << "the save still waits behind the check";
    EXPECT_TRUE(*saved);
    store->switchUser(std::nullopt);
    EXPECT_FALSE(QFile::exists(mark()));
    EXPECT_TRUE(QFile::exists(path() + QStringLiteral("-wal")));
    EXPECT_EQ(sessionsInTheFileAlone(path()), QStringLiteral("14"));

    ChatSessionStore::holdPageChecksForTests(false);
    EXPECT_TRUE(switchChecksEveryPage());
    const ChatSessionStore::MessagePage page = recent(waiting);
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages.first().text, QStringLiteral("written at the quit"));
    store->switchUser(std::nullopt);
    EXPECT_TRUE(QFile::exists(mark()));
}

// The same quit over a long history that SQLite keeps in its rollback journal (a copy, a restore,
// any file this version has not written yet): such a file can keep no save apart from its pages,
// so the check is let finish and the saves waiting behind it are written into the file then,
// rather than dropped.
TEST_F(PageCheckTest, ACloseToComeWaitsForTheCheckOfAHistoryWithoutALogAndWritesWhatWaited) {
    writeLongHistory(path());
    RawDatabase(path()).exec("PRAGMA journal_mode = DELETE;");
    const QUuid waiting = QUuid::createUuid();
    std::optional<ChatSessionStore::WriteResult> saved;
    auto save = saveBehindAHeldCheck(waiting,
                                     {message(0, QStringLiteral("the last question")),
                                      message(1, QStringLiteral("its answer"), ChatMessage::Role::assistant)},
                                     saved);
    store->prepareToClose();
    // The check goes on reading (held here as a slow disk holds it) and ends.
    ChatSessionStore::holdPageChecksForTests(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saved.has_value(); }, 20000));
    EXPECT_TRUE(*saved) << saved->error().description.toStdString();
    store->switchUser(std::nullopt);
    EXPECT_EQ(sessionsInTheFileAlone(path()), QString::number(kLongHistorySessions + 1));

    store->switchUser(QStringLiteral("u1"));
    const ChatSessionStore::MessagePage page = recent(waiting);
    ASSERT_EQ(page.messages.size(), 2);
    EXPECT_EQ(page.messages.last().text, QStringLiteral("its answer"));
    store->switchUser(std::nullopt);
}

// Another program writes into the log of the file the store has open, and into nothing else (the
// file's own bytes stay as they were): the store cannot vouch for the file at its close either, and
// the next opening reads every page.
TEST_F(PageCheckTest, AWriteIntoTheLogBehindTheStoreLeavesTheFileUnmarkedAtTheClose) {
    ASSERT_NO_FATAL_FAILURE(openCheckedWithASave());
    const std::optional<ChatSessionStore::FileStamp> file = ChatSessionStore::stampOf(path());
    {
        RawDatabase other(path());
        sqlite3_db_config(other.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        other.exec("PRAGMA wal_autocheckpoint = 0; UPDATE sessions SET title = 'renamed in the log' WHERE rowid = 1;");
    }
    ASSERT_EQ(ChatSessionStore::stampOf(path()), file) << "the other program's write reached the file itself";

    store->switchUser(std::nullopt);
    EXPECT_FALSE(QFile::exists(mark())) << "the file was marked sound after another program wrote into its log";
    EXPECT_TRUE(switchChecksEveryPage());
    store->switchUser(std::nullopt);
}

// Pages that no read touches are damaged by another program while the store has the file open;
// a sign-out and a sign-in follow. The store cannot vouch for the file it closes: no mark, and the
// next opening reads every page and finds the damage, instead of writing into the file as sound.
TEST_F(PageCheckTest, AHistoryDamagedWhileTheStoreHadItOpenIsReadWholeAtTheNextOpening) {
    ASSERT_NO_FATAL_FAILURE(openCheckedWithASave());
    store->switchUser(std::nullopt);
    ASSERT_TRUE(QFile::exists(mark()));
    // Closed sound: opened without reading every page; no read touches the messages.
    EXPECT_FALSE(switchChecksEveryPage());
    EXPECT_EQ(summaries().size(), 15);
    StoreFaults::damageMessagePages(path());
    // A save that touches no damaged page (a chat with nothing in it yet) goes through: the store's
    // own write comes after the other program's.
    ASSERT_TRUE(save(QUuid::createUuid(), {}));

    store->switchUser(std::nullopt);
    EXPECT_FALSE(QFile::exists(mark())) << "the file was marked sound after another program wrote into it";
    store->switchUser(QStringLiteral("u1"));
    const ChatSessionStore::OpenStatus checked = await(store->pagesCheckedAsync());
    EXPECT_EQ(checked.state, State::openFailed);
    EXPECT_EQ(checked.cause, Cause::damaged);
    store->switchUser(std::nullopt);
    EXPECT_FALSE(QFile::exists(mark()));
}

// The pages of a history the store closed sound go bad under the mark that still names the file
// (a failing disk), so that it opens without reading every page. A chat's read meets the damage,
// and the close (a sign-out, or the quit's) comes before the window has taken the read's answer:
// the store cannot vouch for the file all the same, and the next opening reads every page and
// finds the damage.
TEST_F(PageCheckTest, AReadThatMetDamageLeavesTheFileUnmarkedAtTheClose) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "the quit" : "a sign-out");
        StoreFaults::prepareUserDatabase(path(), std::nullopt);
        store->switchUser(QStringLiteral("u1"));
        ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
        store->switchUser(std::nullopt);
        ASSERT_TRUE(QFile::exists(mark()));
        StoreFaults::damageMessagePages(path());
        ChatSessionStore::markClosedSoundForTests(path());

        ASSERT_FALSE(switchChecksEveryPage()) << "the damaged file was read whole at its opening";
        const QList<ChatSessionSummary> list = summaries();
        ASSERT_EQ(list.size(), 14);
        std::optional<ChatSessionStore::MessagePage> page;
        auto read = [](ChatSessionStore& s, QUuid id,
                       std::optional<ChatSessionStore::MessagePage>& out) -> QCoro::Task<void> {
            out = co_await s.loadRecentMessagePageAsync(id, 30);
        }(*store, list.first().id, page);
        // The close is posted behind the read, and waited for without turning the event loop.
        if (quit)
            store->prepareToClose();
        store->switchUser(std::nullopt);
        EXPECT_FALSE(QFile::exists(mark())) << "the file was marked sound after a read met its damage";
        ASSERT_TRUE(TestSupport::waitUntil([&] { return page.has_value(); }));
        EXPECT_EQ(page->readError & 0xff, SQLITE_CORRUPT);

        store->switchUser(QStringLiteral("u1"));
        const ChatSessionStore::OpenStatus checked = await(store->pagesCheckedAsync());
        EXPECT_EQ(checked.state, State::openFailed);
        EXPECT_EQ(checked.cause, Cause::damaged);
        store->switchUser(std::nullopt);
    }
}

// A page of the open chat goes bad while the store runs, and a send follows: the save that meets
// it takes the store to the damaged state, with that cause, and so do the writes after it.
TEST_F(PageCheckTest, AWriteThatMeetsDamageMakesTheStoreDamaged) {
    StoreFaults::prepareUserDatabase(path(), std::nullopt);
    store->switchUser(QStringLiteral("u1"));
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    const QList<ChatSessionSummary> list = summaries();
    ASSERT_EQ(list.size(), 14);
    store->switchUser(std::nullopt);
    store->switchUser(QStringLiteral("u1"));
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    StoreFaults::damageMessagePages(path());

    const ChatSessionStore::WriteResult saved =
        save(list.first().id, {message(1, QStringLiteral("a question after the damage"))});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code & 0xff, SQLITE_CORRUPT);
    EXPECT_EQ(saved.error().storeCause, Cause::damaged);
    EXPECT_EQ(store->status().state, State::openFailed);
    EXPECT_EQ(store->status().cause, Cause::damaged);
    EXPECT_EQ(store->status().path, path());

    const ChatSessionStore::WriteResult again = save(QUuid::createUuid(), {message(0)});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().storeCause, Cause::damaged);
    EXPECT_TRUE(summaries().isEmpty());
    store->switchUser(std::nullopt);
    EXPECT_FALSE(QFile::exists(mark()));
}

}  // namespace

// A database the store cannot open as it is stays exactly as it was, with its write-ahead log
// and shared memory; one it can read but not write opens for reading.
#include "SessionStoreFixture.h"
#include "StoreFaults.h"

namespace {

using State = ChatSessionStore::OpenStatus::State;
using Cause = ChatSessionStore::OpenStatus::Cause;
using StoreFaults::Fault;

class UnreadableStoreTest : public SessionStoreFixture {
protected:
    QString userFolder() const { return baseDirectory() + QStringLiteral("/users/u1"); }
};

// The application log's lines while it lives, each with its level.
class LogLines {
public:
    LogLines() {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            s_lines.append({type, text});
        });
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    QStringList at(QtMsgType type) const {
        QStringList lines;
        for (const auto& [level, text] : s_lines)
            if (level == type)
                lines.append(text);
        return lines;
    }

private:
    static inline QList<std::pair<QtMsgType, QString>> s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(UnreadableStoreTest, AFileThatCannotBeOpenedIsLeftAsItWas) {
    struct Case {
        Fault fault;
        bool withLog;
    };
    const Case cases[] = {
        {Fault::garbage, false},       {Fault::garbage, true},      {Fault::truncated, false},
        {Fault::truncated, true},      {Fault::cutInHeader, false}, {Fault::cutInHeader, true},
        {Fault::emptyBesideLog, true}, {Fault::folder, false},      {Fault::folder, true},
        {Fault::damagedPages, false},  {Fault::damagedMessages, false}, {Fault::damagedMessagesRollback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StoreFaults::faultName(c.fault)) + (c.withLog ? " with its log" : " alone"));
        QDir(baseDirectory()).removeRecursively();
        store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        const QString path = databasePath(QStringLiteral("u1"));
        StoreFaults::prepareUserDatabase(path, c.fault);
        if (!c.withLog) {
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
        }
        const QMap<QString, QString> before = StoreFaults::snapshot(userFolder());

        // A start, the worker's reading of every page, a first look at the history, a save that
        // has nowhere to go, a sign-out and the end of the process.
        store->switchUser(QStringLiteral("u1"));
        const ChatSessionStore::OpenStatus status = await(store->pagesCheckedAsync());
        EXPECT_EQ(store->status(), status);
        EXPECT_EQ(status.state, State::openFailed);
        EXPECT_EQ(status.cause, StoreFaults::causeOf(c.fault));
        EXPECT_EQ(status.path, path);
        EXPECT_TRUE(summaries().isEmpty());
        const auto saved = save(QUuid::createUuid(), {message(0)});
        EXPECT_FALSE(saved);
        if (!saved) {
            EXPECT_EQ(saved.error().description, QStringLiteral("会话写入语句无效"));
        }
        store->switchUser(std::nullopt);
        store.reset();

        EXPECT_EQ(StoreFaults::snapshot(userFolder()), before);
    }
}

// A real store file whose pages behind a sound header are overwritten: its sessions cannot be read,
// so nothing is written into it or created beside it (no switch of its journal mode, no "-wal"),
// and the store says the file is damaged.
TEST_F(UnreadableStoreTest, DamagedPagesBehindASoundHeaderAreReportedAndLeftAsTheyWere) {
    for (const bool writeAheadLog : {false, true}) {
        SCOPED_TRACE(writeAheadLog ? "in write-ahead-log mode" : "in rollback mode");
        QDir(baseDirectory()).removeRecursively();
        store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        const QString path = databasePath(QStringLiteral("u1"));
        store->switchUser(QStringLiteral("u1"));
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(save(QUuid::createUuid(), {message(0, QStringLiteral("words ").repeated(400))}));
        store->switchUser(std::nullopt);
        if (!writeAheadLog)
            RawDatabase(path).exec("PRAGMA journal_mode = DELETE;");
        const QByteArray bytes = TestSupport::readFile(path);
        ASSERT_EQ(bytes.at(18), writeAheadLog ? 2 : 1);
        ASSERT_GE(bytes.size(), 18 * 4096);
        StoreFaults::damagePages(path);
        const QMap<QString, QString> before = StoreFaults::snapshot(userFolder());

        const LogLines log;
        store->switchUser(QStringLiteral("u1"));
        const ChatSessionStore::OpenStatus status = store->status();
        EXPECT_EQ(status.state, State::openFailed);
        EXPECT_EQ(status.cause, Cause::damaged);
        EXPECT_EQ(status.path, path);
        EXPECT_TRUE(summaries().isEmpty());
        const auto saved = save(QUuid::createUuid(), {message(0)});
        EXPECT_FALSE(saved);
        if (!saved) {
            EXPECT_EQ(saved.error().code, 1);
            EXPECT_EQ(saved.error().storeCause, Cause::damaged);
        }
        // Nothing beside the file while the store holds it either.
        EXPECT_EQ(StoreFaults::snapshot(userFolder()), before);
        store->switchUser(std::nullopt);
        store.reset();

        EXPECT_EQ(StoreFaults::snapshot(userFolder()), before);
        const QStringList errors = log.at(QtCriticalMsg);
        EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
        EXPECT_TRUE(errors.value(0).startsWith(QStringLiteral("[ChatSessionStore]"))) << errors.value(0).toStdString();
        EXPECT_TRUE(errors.value(0).contains(QStringLiteral("malformed"))) << errors.value(0).toStdString();
        EXPECT_TRUE(log.at(QtInfoMsg).isEmpty()) << log.at(QtInfoMsg).join(u'\n').toStdString();
    }
}

// Pages of messages that go bad while the store is open (a failing disk, another program): the
// session that cannot be read is not shown as one without messages; the store takes the damaged
// state, and the save that follows is refused with that cause instead of writing into the file.
TEST_F(UnreadableStoreTest, AMessagePageThatCannotBeReadLaterMakesTheStoreDamaged) {
    const QString path = databasePath(QStringLiteral("u1"));
    StoreFaults::prepareUserDatabase(path, std::nullopt);
    // The log folded into the file, as a clean end leaves it.
    store->switchUser(QStringLiteral("u1"));
    store->switchUser(std::nullopt);
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));

    store->switchUser(QStringLiteral("u1"));
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    const QList<ChatSessionSummary> list = summaries();
    ASSERT_EQ(list.size(), 14);
    StoreFaults::damageMessagePages(path);

    const LogLines log;
    EXPECT_TRUE(recent(list.first().id).messages.isEmpty());
    const ChatSessionStore::OpenStatus status = store->status();
    EXPECT_EQ(status.state, State::openFailed);
    EXPECT_EQ(status.cause, Cause::damaged);
    EXPECT_EQ(status.path, path);
    const auto saved = save(list.first().id, {message(0)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().storeCause, Cause::damaged);
    EXPECT_EQ(log.at(QtCriticalMsg).size(), 1) << log.at(QtCriticalMsg).join(u'\n').toStdString();
    store->switchUser(std::nullopt);
}

// A file shorter than its header says is sound while its log holds the rest: what a process
// killed in the middle of a checkpoint leaves.
TEST_F(UnreadableStoreTest, ACheckpointCutShortIsNoTruncation) {
    const QString path = databasePath(QStringLiteral("u1"));
    StoreFaults::prepareUserDatabase(path, std::nullopt);
    const auto [counted, held] = StoreFaults::cutCheckpointShort(path);
    ASSERT_GT(counted, held) << "the logged sessions must have added pages";
    store->switchUser(QStringLiteral("u1"));
    EXPECT_EQ(store->status().state, State::open);
    EXPECT_EQ(summaries().size(), 14);
    EXPECT_TRUE(save(QUuid::createUuid(), {message(0)}));
    store->switchUser(std::nullopt);
    RawDatabase raw(path);
    EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("15"));
}

TEST_F(UnreadableStoreTest, AnOlderDatabaseThatCannotBeOpenedIsNotCopied) {
    const QString legacyPath = baseDirectory() + QStringLiteral("/chat_sessions.sqlite3");
    StoreFaults::writeEarlierRun(legacyPath, 10, 4);
    StoreFaults::inject(Fault::garbage, legacyPath);
    const QMap<QString, QString> before = StoreFaults::snapshot(baseDirectory());

    store->switchUser(QStringLiteral("u1"));
    EXPECT_EQ(store->status().state, State::open);
    EXPECT_TRUE(summaries().isEmpty());
    EXPECT_TRUE(save(QUuid::createUuid(), {message(0)}));
    EXPECT_TRUE(settings.boolValue(QStringLiteral("zumvel.legacy_db_migrated.v1")));
    store->switchUser(std::nullopt);

    // The older files are as they were, and none of them went into the user's folder.
    QMap<QString, QString> after = StoreFaults::snapshot(baseDirectory());
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith(QStringLiteral("users")) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
    RawDatabase user(databasePath(QStringLiteral("u1")));
    EXPECT_EQ(user.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
}

TEST_F(UnreadableStoreTest, AReadOnlyFolderShowsItsSessionsAndRefusesChanges) {
    for (const bool withLog : {false, true}) {
        SCOPED_TRACE(withLog ? "with the log of an earlier run" : "after a clean end");
        QDir(baseDirectory()).removeRecursively();
        store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        const QString path = databasePath(QStringLiteral("u1"));
        StoreFaults::prepareUserDatabase(path, std::nullopt);
        if (!withLog) {
            // A clean end folds the log into the file and removes it.
            store->switchUser(QStringLiteral("u1"));
            store->switchUser(std::nullopt);
            ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        }
        const QMap<QString, QString> before = StoreFaults::snapshot(userFolder());
        StoreFaults::ReadOnlyFolder readOnly(baseDirectory());
        if (!readOnly.isReadOnly())
            GTEST_SKIP() << readOnly.reason().toStdString();

        store->switchUser(QStringLiteral("u1"));
        EXPECT_EQ(store->status().state, State::openReadOnly);
        EXPECT_EQ(store->status().cause, Cause::readOnly);
        EXPECT_EQ(store->status().path, path);
        const QList<ChatSessionSummary> list = summaries();
        ASSERT_EQ(list.size(), 14);
        EXPECT_EQ(recent(list.first().id).messages.size(), 1);
        EXPECT_FALSE(save(QUuid::createUuid(), {message(0)}));
        EXPECT_FALSE(await(store->deleteSessionAsync(list.first().id)));
        store->switchUser(std::nullopt);
        store.reset();
        EXPECT_EQ(StoreFaults::snapshot(userFolder()), before);
    }
}

}  // namespace

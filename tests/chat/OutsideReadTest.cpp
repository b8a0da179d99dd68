// Another program reads the history while the store has it open, as a user's backup or a curious
// look with the sqlite3 shell does: the store keeps SQLite's lock on the file throughout, so that
// program never takes itself for the last one, folds the log into the file or deletes it, and
// every save made before and after the look is there at the next opening.
#include "SessionStoreFixture.h"
#include "StoreFaults.h"

#include <QProcess>

#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using State = ChatSessionStore::OpenStatus::State;

// The POSIX locks this process holds on the file, as /proc/locks lists them ("1: POSIX ADVISORY
// READ <pid> <major>:<minor>:<inode> <start> <end>"; a waiter's line has "->" after the number).
int locksHeldOn(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(info.st_ino));
    int held = 0;
    for (const QByteArray& line : TestSupport::readFile(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[1] == "POSIX" && fields[4].toLongLong() == ::getpid() && fields[5] == file)
            ++held;
    }
    return held;
}

// What the sqlite3 shell prints for `command` on the database, as a user runs it.
QString shell(const QString& path, const QString& command) {
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path, command});
    EXPECT_TRUE(sqlite.waitForStarted(10000)) << "the sqlite3 shell is missing (scripts/install-deps.sh installs it)";
    EXPECT_TRUE(sqlite.waitForFinished(30000));
    EXPECT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

// The look: a count and a backup, each by a sqlite3 shell of its own that opens and closes the
// file. How many sessions the backup holds.
int lookWithTheShell(const QString& path, const QString& backup) {
    EXPECT_FALSE(shell(path, QStringLiteral("select count(*) from messages")).isEmpty());
    shell(path, QStringLiteral(".backup '%1'").arg(backup));
    const int sessions = RawDatabase(backup).scalar(QStringLiteral("SELECT count(*) FROM sessions")).toInt();
    QFile::remove(backup);
    return sessions;
}

class OutsideReadTest : public SessionStoreFixture {
protected:
    void TearDown() override { ChatSessionStore::holdPageChecksForTests(false); }
    QString path() const { return databasePath(QStringLiteral("u1")); }
    QString backup() const { return dir.filePath(QStringLiteral("backup.sqlite3")); }

    // One exchange as the application saves it: the question with the reply still empty, the
    // reply's row as it streams (with the line of a reply cut short), and the session at its end.
    void askAndAnswer(QUuid session, QList<ChatMessage>& messages, int exchange) {
        ChatMessage question = message(int(messages.size()), QStringLiteral("question %1").arg(exchange));
        ChatMessage reply = message(int(messages.size()) + 1, QString(), ChatMessage::Role::assistant);
        reply.text.clear();
        messages << question << reply;
        ASSERT_TRUE(save(session, messages, QStringLiteral("chat"), 1000, 2000 + exchange));
        const QString text = QStringLiteral("answer %1 ").arg(exchange).repeated(300);
        for (qsizetype end = 1000; end < text.size(); end += 1000) {
            ChatMessage row = reply;
            row.text = text.left(end);
            row.warningText = QStringLiteral("cut short");
            ASSERT_TRUE(await(store->saveMessageRowAsync(session, [row] { return row; })));
        }
        messages.last().text = text;
        ASSERT_TRUE(save(session, messages, QStringLiteral("chat"), 1000, 2000 + exchange));
    }
};

// The history an earlier run left with its log (an unsound close), read whole at the opening, or a
// long one whose reading a close to come cut short (the saves then go into the log only): one save,
// the look, a second save, the close and a new opening. Each save is there, and the store kept its
// lock on the file all along.
TEST_F(OutsideReadTest, SavesBeforeAndAfterAnotherProgramsReadAreKept) {
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "a long history whose check a close cut short" : "a history read whole");
        store.reset();
        QDir(baseDirectory()).removeRecursively();
        store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        int earlier = 0;
        if (cutShort) {
            writeLongHistory(path(), 7);
            earlier = kLongHistorySessions;
            ChatSessionStore::holdPageChecksForTests(true);
            store->switchUser(QStringLiteral("u1"));
            ASSERT_TRUE(TestSupport::waitUntil([] { return ChatSessionStore::pageCheckWaitingForTests(); }));
            store->prepareToClose();
        } else {
            StoreFaults::prepareUserDatabase(path(), std::nullopt);
            earlier = 14;
            store->switchUser(QStringLiteral("u1"));
            ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
        }
        EXPECT_GE(locksHeldOn(path()), 1) << "the page check let go of SQLite's lock on the file";
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        ASSERT_TRUE(save(first, {message(0, QStringLiteral("before the look"))}));
        EXPECT_GE(locksHeldOn(path()), 1) << "the save let go of SQLite's lock on the file";

        EXPECT_EQ(lookWithTheShell(path(), backup()), earlier + 1);
        EXPECT_TRUE(QFile::exists(path() + QStringLiteral("-wal"))) << "the look deleted the store's log";
        if (cutShort) {
            EXPECT_EQ(sessionsInTheFileAlone(path()).toStdString(), std::to_string(kLongHistorySessions - 7))
                << "the look folded the log into a file whose pages were not all read";
        }

        ASSERT_TRUE(save(second, {message(0, QStringLiteral("after the look"))}));
        store->switchUser(std::nullopt);
        ChatSessionStore::holdPageChecksForTests(false);
        store->switchUser(QStringLiteral("u1"));
        ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
        EXPECT_EQ(summaries().size(), earlier + 2);
        for (const auto& [id, text] : {std::pair{first, "before the look"}, std::pair{second, "after the look"}}) {
            const ChatSessionStore::MessagePage page = recent(id);
            EXPECT_EQ(page.messages.size(), 1) << text << " is gone";
        }
        store->switchUser(std::nullopt);
    }
}

// As the user meets it: the application killed while it saves, a start, a look at the history with
// the sqlite3 shell, nine exchanges in a new chat, the quit and another start. Every exchange
// asked after the look is there, its reply whole.
TEST_F(OutsideReadTest, EveryExchangeAskedAfterALookSurvivesTheRestart) {
    const QStringList confirmed = runAndKillWriter(10);
    ASSERT_GT(QFileInfo(path() + QStringLiteral("-wal")).size(), 0) << "the kill left no log";

    // The start: the history with its newest chat, then the check of every page. The kill may
    // have come between a save's commit and its confirmation.
    store->switchUser(QStringLiteral("u1"));
    const qsizetype earlier = await(store->loadSessionHistoryAsync(30)).summaries.size();
    EXPECT_GE(earlier, confirmed.size());
    ASSERT_EQ(await(store->pagesCheckedAsync()).state, State::open);
    EXPECT_EQ(lookWithTheShell(path(), backup()), earlier);

    constexpr int kAsked = 9;
    const QUuid chat = QUuid::createUuid();
    QList<ChatMessage> messages;
    for (int exchange = 0; exchange < kAsked; ++exchange)
        ASSERT_NO_FATAL_FAILURE(askAndAnswer(chat, messages, exchange));
    store->prepareToClose();
    store->switchUser(std::nullopt);
    store.reset();

    store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
    store->switchUser(QStringLiteral("u1"));
    const ChatSessionStore::MessagePage page = recent(chat, 100);
    int kept = 0;
    for (qsizetype i = 0; i + 1 < page.messages.size(); i += 2) {
        const QString answer = page.messages[i + 1].text;
        kept += answer.startsWith(QStringLiteral("answer")) && answer.size() == messages[i + 1].text.size();
    }
    EXPECT_EQ(kept, kAsked) << "exchanges asked after the look: " << kAsked << ", shown after the restart: " << kept;
    EXPECT_EQ(summaries().size(), earlier + 1);
}

}  // namespace

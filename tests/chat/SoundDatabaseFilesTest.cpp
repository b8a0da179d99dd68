// Every database SQLite itself can read opens with all its sessions, whatever made it: the store
// at any page size and in either journal mode, the sqlite3 shell, a run that ended without
// closing it, and processes killed in the middle of a commit, whose journal SQLite rolls back.
#include "SessionStoreFixture.h"
#include "StoreFaults.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QtEndian>

#include <functional>

namespace {

using State = ChatSessionStore::OpenStatus::State;

// Session id → how many messages it holds.
using Sessions = QMap<QUuid, int>;

// Saves `count` sessions of `messages` messages each through a connection of its own.
Sessions saveSessions(sqlite3* db, int count, int messages) {
    Sessions saved;
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        QList<ChatMessage> list;
        for (int m = 0; m < messages; ++m)
            list.append(SessionStoreFixture::message(m, QStringLiteral("message %1 ").arg(m).repeated(40)));
        const QDateTime when = SessionStoreFixture::at(1000 + i);
        EXPECT_TRUE(ChatSessionStore::saveSession(db, id, QStringLiteral("session %1").arg(i), when, when, list));
        saved.insert(id, messages);
    }
    return saved;
}

// A database written and closed cleanly at the page size, in write-ahead-log or rollback mode.
Sessions writeClosed(const QString& path, int pageSize, bool writeAheadLog) {
    RawDatabase raw(path);
    raw.exec(QStringLiteral("PRAGMA page_size = %1; PRAGMA journal_mode = %2;")
                 .arg(pageSize)
                 .arg(writeAheadLog ? QStringLiteral("WAL") : QStringLiteral("DELETE"))
                 .toUtf8()
                 .constData());
    ChatSessionStore::prepareSchema(raw.get());
    return saveSessions(raw.get(), 5, 3);
}

// A database as a process killed in the middle of a change leaves it (see session_store_writer):
// the sessions it confirmed, each with four messages.
Sessions writeKilledMidChange(const QString& path, const QString& change, int pageSize) {
    QProcess writer;
    writer.start(TestSupport::helperPath(QStringLiteral("session_store_writer")),
                 {QStringLiteral("--die-in"), change, path, QString::number(pageSize), QStringLiteral("6")});
    EXPECT_TRUE(writer.waitForFinished(60000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();
    Sessions confirmed;
    for (const QByteArray& line : writer.readAllStandardOutput().split('\n'))
        if (line.size() == 36)
            confirmed.insert(QUuid::fromString(QString::fromLatin1(line)), 4);
    EXPECT_EQ(confirmed.size(), 6);
    EXPECT_GT(QFileInfo(path + QStringLiteral("-journal")).size(), 0) << "no journal left behind";
    return confirmed;
}

// What the sqlite3 shell makes of a schema of an older version and a few rows typed in.
Sessions writeWithTheShell(const QString& path) {
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QString script =
        QStringLiteral(
            "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, chat_target_id TEXT NOT NULL "
            "DEFAULT '', created_at REAL NOT NULL, updated_at REAL NOT NULL);\n"
            "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL, text TEXT NOT "
            "NULL, is_error INTEGER NOT NULL, quoted_text TEXT, attachments_json TEXT NOT NULL, created_at REAL NOT "
            "NULL, sort_index INTEGER NOT NULL, FOREIGN KEY(session_id) REFERENCES sessions(id) ON DELETE CASCADE);\n"
            "INSERT INTO sessions VALUES ('%1', 'typed in', '', 1, 2), ('%2', 'typed in too', '', 3, 4);\n"
            "INSERT INTO messages VALUES ('%3', '%1', 'user', 'hello', 0, NULL, '[]', 2, 0), "
            "('%4', '%2', 'user', 'hi', 0, NULL, '[]', 4, 0), ('%5', '%2', 'assistant', 'hello', 0, NULL, '[]', 4, "
            "1);\n")
            .arg(first.toString(QUuid::WithoutBraces).toUpper(), second.toString(QUuid::WithoutBraces).toUpper(),
                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    EXPECT_TRUE(shell.waitForStarted(10000)) << "the sqlite3 shell is missing (scripts/install-deps.sh installs it)";
    shell.write(script.toUtf8());
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    return {{first, 1}, {second, 2}};
}

class SoundDatabaseFilesTest : public SessionStoreFixture {
protected:
    // Opens the user's database and reads every session back.
    void expectOpensWith(const Sessions& expected) {
        store = std::make_unique<ChatSessionStore>(baseDirectory(), settings);
        store->switchUser(QStringLiteral("u1"));
        EXPECT_EQ(store->status().state, State::open) << store->status().message.toStdString();
        Sessions read;
        for (const ChatSessionSummary& summary : summaries())
            read.insert(summary.id, int(recent(summary.id).messages.size()));
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(save(QUuid::createUuid(), {message(0)}));
        store->switchUser(std::nullopt);
        RawDatabase raw(databasePath(QStringLiteral("u1")));
        EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QString::number(expected.size() + 1));
    }
};

TEST_F(SoundDatabaseFilesTest, EveryOneOpensWithAllItsSessions) {
    struct Case {
        QString name;
        std::function<Sessions(const QString&)> write;
    };
    QList<Case> cases;
    for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        cases.append({QStringLiteral("write-ahead log, pages of %1").arg(pageSize),
                      [pageSize](const QString& path) { return writeClosed(path, pageSize, true); }});
        cases.append({QStringLiteral("rollback journal, pages of %1").arg(pageSize),
                      [pageSize](const QString& path) { return writeClosed(path, pageSize, false); }});
        cases.append({QStringLiteral("killed mid-commit, pages of %1").arg(pageSize), [pageSize](const QString& path) {
                          const Sessions confirmed = writeKilledMidChange(path, QStringLiteral("commit"), pageSize);
                          // The header counts the pages of the commit, which the file never received.
                          const QByteArray header = TestSupport::readFile(path).left(32);
                          const quint32 counted = qFromBigEndian<quint32>(header.constData() + 28);
                          EXPECT_GT(qint64(counted) * pageSize, QFileInfo(path).size());
                          return confirmed;
                      }});
    }
    cases.append({QStringLiteral("killed while switching to a write-ahead log"),
                  [](const QString& path) { return writeKilledMidChange(path, QStringLiteral("wal-switch"), 4096); }});
    cases.append({QStringLiteral("made with the sqlite3 shell"), writeWithTheShell});
    cases.append({QStringLiteral("empty"), [](const QString& path) {
                      TestSupport::writeFile(path, {});
                      return Sessions{};
                  }});
    cases.append({QStringLiteral("a log not yet checkpointed"), [](const QString& path) {
                      StoreFaults::prepareUserDatabase(path, std::nullopt);
                      // Read from a copy: closing a connection folds the log away.
                      const QString look = path + QStringLiteral(".look");
                      for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                          EXPECT_TRUE(QFile::copy(path + suffix, look + suffix));
                      Sessions sessions;
                      {
                          const RawDatabase raw(look);
                          for (const ChatSessionSummary& summary : ChatSessionStore::loadSessionSummaries(raw.get()))
                              sessions.insert(summary.id, 1);
                      }
                      for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                          QFile::remove(look + suffix);
                      EXPECT_EQ(sessions.size(), 14);
                      EXPECT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
                      return sessions;
                  }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        store.reset();
        QDir(baseDirectory()).removeRecursively();
        const QString path = databasePath(QStringLiteral("u1"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        expectOpensWith(c.write(path));
    }
}

// The one-time copy of an older database takes an unfinished transaction's journal along, and
// the older files stay as they were.
TEST_F(SoundDatabaseFilesTest, AnOlderDatabaseKilledMidCommitIsCopiedWithItsJournal) {
    const QString legacyPath = baseDirectory() + QStringLiteral("/chat_sessions.sqlite3");
    QDir().mkpath(baseDirectory());
    const Sessions confirmed = writeKilledMidChange(legacyPath, QStringLiteral("commit"), 4096);
    const QMap<QString, QString> before = StoreFaults::snapshot(baseDirectory());
    expectOpensWith(confirmed);
    QMap<QString, QString> after = StoreFaults::snapshot(baseDirectory());
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith(QStringLiteral("users")) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
}

}  // namespace

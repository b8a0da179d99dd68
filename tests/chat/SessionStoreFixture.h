/*
 * Sets up each store test with a temporary directory, a settings file inside it and a
 * ChatSessionStore over its data folder. It also adds helpers that build messages and UTC times
 * and wait on the store's async calls. Free helpers bypass the store: they write a long history
 * through its static schema and save functions, and count the sessions in the database file
 * without its log. runAndKillWriter runs a separate writer process on user u1's database and kills
 * it after its confirmed saves.
 */
#pragma once

#include "chat/ChatSessionStore.h"
#include "platform/core/SettingsStore.h"

#include "RawDatabase.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

class SessionStoreFixture : public ::testing::Test {
protected:
    // Declared first: members are built in declaration order, so settings and store get paths from
    // a live directory, and it is destroyed after them.
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    std::unique_ptr<ChatSessionStore> store =
        std::make_unique<ChatSessionStore>(dir.filePath(QStringLiteral("data")), settings);

    QString baseDirectory() const { return dir.filePath(QStringLiteral("data")); }
    QString databasePath(const QString& user) const {
        return baseDirectory() + QStringLiteral("/users/") + user + QStringLiteral("/chat_sessions.sqlite3");
    }

public:
    static ChatMessage message(int sortIndex, const QString& text = {},
                               ChatMessage::Role role = ChatMessage::Role::user) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.role = role;
        // Only a null text gets the default, so message(3) reads "message 3"; an explicitly empty
        // but non-null string is kept.
        m.text = text.isNull() ? QStringLiteral("message %1").arg(sortIndex) : text;
        m.sortIndex = sortIndex;
        return m;
    }

    // Seconds since the epoch, so at(1000) is 1000 s past it, in UTC.
    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds).toUTC(); }

protected:
    ChatSessionStore::WriteResult save(QUuid id, const QList<ChatMessage>& messages,
                                       const QString& title = QStringLiteral("新对话"), qint64 created = 1000,
                                       qint64 updated = 2000) {
        return await(store->saveSessionAsync(id, title, at(created), at(updated), messages));
    }
    QList<ChatSessionSummary> summaries() { return await(store->loadSessionSummariesAsync()); }
    ChatSessionStore::MessagePage recent(QUuid id, int pageSize = 30) {
        return await(store->loadRecentMessagePageAsync(id, pageSize));
    }
    ChatSessionStore::MessagePage older(QUuid id, int before, int pageSize = 30) {
        return await(store->loadOlderMessagePageAsync(id, before, pageSize));
    }

    // Starts a writer (session_store_writer) on user u1's database, lets it confirm at least
    // `atLeast` saves, kills it with SIGKILL at a random moment after that, and returns every
    // confirmed id.
    QStringList runAndKillWriter(int atLeast) {
        QProcess writer;
        writer.start(TestSupport::helperPath(QStringLiteral("session_store_writer")),
                     {baseDirectory(), dir.filePath(QStringLiteral("writer-settings.json")), QStringLiteral("u1")});
        EXPECT_TRUE(writer.waitForStarted(10000));
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        // Each confirmed save is one output line. The loop stops at `atLeast` lines, after 60 s,
        // or when the writer exits.
        while (output.count('\n') < atLeast && timer.elapsed() < 60000 && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(1000);
            output += writer.readAllStandardOutput();
        }
        // A random pause of up to 20 ms lets the kill land at a different point of a write on each
        // run.
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        EXPECT_TRUE(writer.waitForFinished(10000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();
        output += writer.readAllStandardOutput();
        QStringList confirmed;
        for (const QByteArray& line : output.split('\n'))
            if (line.size() == 36)  // a torn last line was never confirmed
                confirmed.append(QString::fromUtf8(line));
        EXPECT_GE(confirmed.size(), atLeast);
        return confirmed;
    }
};

// The number of sessions writeLongHistory writes; a test subtracts `logged` from it for those in
// the file alone.
inline constexpr int kLongHistorySessions = 14;

// A long history's check of every page (10 MB), written elsewhere; the newest `logged` sessions
// only in its log, as a run that ended without closing it leaves them.
inline void writeLongHistory(const QString& path, int logged = 0) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    RawDatabase raw(path);
    raw.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    ChatSessionStore::prepareSchema(raw.get());
    for (int i = 0; i < kLongHistorySessions; ++i) {
        // With logged = 7 the log is truncated before session 7, so sessions 0 to 6 are in the
        // file. With autocheckpoint off, sessions 7 to 13 then stay in the log. With logged = 0
        // this index is never reached.
        if (i == kLongHistorySessions - logged)
            raw.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        // Each message repeats its text 90,000 times, about 720 KB for "0 words " and 810 KB for
        // "10 words ". That comes to about 10 MB over the 14 sessions.
        ASSERT_TRUE(ChatSessionStore::saveSession(
            raw.get(), QUuid::createUuid(), QStringLiteral("long %1").arg(i), SessionStoreFixture::at(1000 + i),
            SessionStoreFixture::at(1000 + i),
            {SessionStoreFixture::message(0, QStringLiteral("%1 words ").arg(i).repeated(90'000))}));
    }
    // Without this, closing `raw` would fold the log into the file. With logged = 0 that fold is
    // what puts every session in the file.
    if (logged > 0)
        sqlite3_db_config(raw.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// The sessions the database file itself holds, its log left unread.
inline QString sessionsInTheFileAlone(const QString& path) {
    // immutable=1 makes SQLite read the main file as unchanging, leaving any -wal file unread.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    QString count;
    // If opening, preparing or stepping fails, the count stays a null QString, which matches no
    // number.
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = QString::number(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// Saves one new session after another into a user's database and prints the id
// of each session whose save reported success, until it is killed.
// Usage: session_store_writer <data folder> <settings file> <user id>
//
// Or leaves a database as a process killed in the middle of a commit leaves it, in rollback
// journal mode: saves <sessions> sessions (printing each id), then starts the change and kills
// itself at once after SQLite has written the change's page 1 into the file, its journal
// already on disk beside it. "commit" saves one more, large session (page 1 then counts pages
// the file has not received); "wal-switch" switches the database to a write-ahead log.
// Usage: session_store_writer --die-in <commit|wal-switch> <database file> <page size> <sessions>
#include "chat/ChatSessionStore.h"
#include "platform/core/SettingsStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

namespace {

ChatMessage message(int round, int index, int repeat) {
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = index % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
    message.text = QStringLiteral("round %1 message %2 ").arg(round).arg(index).repeated(repeat);
    message.sortIndex = index;
    return message;
}

void printConfirmed(const QUuid& sessionID) {
    std::printf("%s\n", qPrintable(sessionID.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
}

int writeUntilKilled(const QString& dataFolder, const QString& settingsFile, const QString& userID) {
    SettingsStore settings(settingsFile);
    ChatSessionStore store(dataFolder, settings);
    store.switchUser(userID);
    if (store.status().state != ChatSessionStore::OpenStatus::State::open)
        return 3;
    for (int round = 0;; ++round) {
        const QUuid sessionID = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < 20; ++i)
            messages.append(message(round, i, 20));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto result = QCoro::waitFor(
            store.saveSessionAsync(sessionID, QStringLiteral("session %1").arg(round), now, now, messages));
        if (!result)
            return 4;
        printConfirmed(sessionID);
    }
}

// A file system that passes everything to the default one, except that once armed, a write at
// the start of the main database file (page 1) is the process's last act.
sqlite3_vfs* g_base = nullptr;
sqlite3_io_methods g_dyingMethods{};
int (*g_baseWrite)(sqlite3_file*, const void*, int, sqlite3_int64) = nullptr;
bool g_armed = false;

int dyingWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    const int rc = g_baseWrite(file, data, amount, offset);
    if (g_armed && offset == 0)
        ::raise(SIGKILL);
    return rc;
}

int dyingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = g_base->xOpen(g_base, name, file, flags, outFlags);
    if (rc != SQLITE_OK || !(flags & SQLITE_OPEN_MAIN_DB) || !file->pMethods)
        return rc;
    // The file stays the default system's own; only its write goes through dyingWrite.
    if (!g_baseWrite) {
        g_dyingMethods = *file->pMethods;
        g_baseWrite = file->pMethods->xWrite;
        g_dyingMethods.xWrite = dyingWrite;
    }
    file->pMethods = &g_dyingMethods;
    return rc;
}

int dieInChange(const QString& change, const QString& path, int pageSize, int sessions) {
    g_base = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs dying = *g_base;
    dying.zName = "dying";
    dying.xOpen = dyingOpen;
    sqlite3_vfs_register(&dying, 0);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        "dying") != SQLITE_OK)
        return 3;
    const QByteArray setup = QByteArrayLiteral("PRAGMA page_size = ") + QByteArray::number(pageSize) +
                             "; PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;";
    if (sqlite3_exec(db, setup.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return 3;
    ChatSessionStore::prepareSchema(db);
    const auto save = [db](int round, int messageCount, int repeat) {
        const QUuid sessionID = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < messageCount; ++i)
            messages.append(message(round, i, repeat));
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + round * 60).toUTC();
        return ChatSessionStore::saveSession(db, sessionID, QStringLiteral("session %1").arg(round), at, at, messages)
                   ? std::optional<QUuid>(sessionID)
                   : std::nullopt;
    };
    for (int round = 0; round < sessions; ++round) {
        const std::optional<QUuid> saved = save(round, 4, 10);
        if (!saved)
            return 4;
        printConfirmed(*saved);
    }
    g_armed = true;
    if (change == u"commit") {
        // Larger than a few of the largest pages, so the file has to grow.
        save(sessions, 40, 400);
    } else {
        sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    }
    return 5;  // still alive: the change never wrote page 1
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 6 && std::strcmp(argv[1], "--die-in") == 0)
        return dieInChange(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]),
                           std::atoi(argv[5]));
    if (argc != 4)
        return 2;
    return writeUntilKilled(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                            QString::fromLocal8Bit(argv[3]));
}

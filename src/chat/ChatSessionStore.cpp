#include "chat/ChatSessionStore.h"

#include "chat/SerialQueue.h"
#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "platform/AppPaths.h"
#include "platform/PrivateFiles.h"
#include "platform/SettingsStore.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>

namespace {

constexpr QStringView kTag = u"ChatSessionStore";
const QString kLegacyMigratedKey = QStringLiteral("zumvel.legacy_db_migrated.v1");
const QString kDatabaseFileName = QStringLiteral("chat_sessions.sqlite3");
// Another process (a second instance) may hold the write lock for a moment.
constexpr int kBusyTimeoutMs = 5000;

ChatSessionStore::Error cancelledError() {
    ChatSessionStore::Error error;
    error.code = ChatSessionStore::Error::cancelledCode;
    error.description = QStringLiteral("cancelled");
    return error;
}

}  // namespace

ChatSessionStore::ChatSessionStore(const QString& baseDirectory, SettingsStore& settings)
    : m_baseDirectory(baseDirectory), m_settings(settings) {
    const QString label = AppIdentity::bundleIdentifier();
    m_readQueue = std::make_unique<SerialQueue>(label + QStringLiteral(".chat-session-store.read"),
                                                QThread::HighPriority);
    m_writeQueue = std::make_unique<SerialQueue>(label + QStringLiteral(".chat-session-store.write"),
                                                 QThread::LowPriority);
    PrivateFiles::makeMissingFolders(m_baseDirectory);
}

ChatSessionStore::~ChatSessionStore() {
    m_closing = true;
    // Joining the queues runs what is still posted (as cancelled work); after
    // that no other thread touches the connections.
    m_readQueue.reset();
    m_writeQueue.reset();
    sqlite3_close(m_readDB);
    sqlite3_close(m_writeDB);
}

ChatSessionStore& ChatSessionStore::shared() {
    static ChatSessionStore* store =
        new ChatSessionStore(AppPaths::applicationDataDirectory(), SettingsStore::standard());
    return *store;
}

bool ChatSessionStore::isUsableUserID(const QString& userID) {
    if (userID.isEmpty() || userID == u"." || userID == u"..")
        return false;
    for (QChar c : userID) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void ChatSessionStore::switchUser(const std::optional<QString>& userID) {
    m_writeQueue->sync([this] { closeWriteConnection(); });
    m_readQueue->sync([this] { closeReadConnection(); });
    m_status = OpenStatus{};
    if (!userID)
        return;

    if (!isUsableUserID(*userID)) {
        m_status.state = OpenStatus::State::refusedUserID;
        m_status.message = QStringLiteral("user id refused (length %1): it cannot name a folder")
                               .arg(userID->size());
        AppLog::warning(kTag, m_status.message);
        return;
    }

    const QString userFolder = m_baseDirectory + QStringLiteral("/users/") + *userID;
    const QString databasePath = userFolder + QLatin1Char('/') + kDatabaseFileName;
    makePrivateUserFolder(userFolder);
    copyLegacyDatabaseIfNeeded(databasePath);
    makePrivateDatabaseFiles(databasePath);

    OpenStatus writeStatus;
    OpenStatus readStatus;
    m_writeQueue->sync([&] { writeStatus = openWriteConnection(databasePath); });
    m_readQueue->sync([&] { readStatus = openConnection(Connection::read); });
    m_status = writeStatus.state != OpenStatus::State::open ? writeStatus : readStatus;
    if (m_status.state != OpenStatus::State::open)
        AppLog::error(kTag, m_status.message);
}

void ChatSessionStore::copyLegacyDatabaseIfNeeded(const QString& databasePath) {
    const QString legacyPath = m_baseDirectory + QLatin1Char('/') + kDatabaseFileName;
    if (QFile::exists(databasePath) || !QFile::exists(legacyPath) || m_settings.boolValue(kLegacyMigratedKey))
        return;
    bool copied = QFile::copy(legacyPath, databasePath);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString source = legacyPath + QLatin1String(suffix);
        if (QFile::exists(source))
            copied = QFile::copy(source, databasePath + QLatin1String(suffix)) && copied;
    }
    // Set even after a failed copy: the copy is tried once per installation.
    m_settings.setValue(kLegacyMigratedKey, true);
    AppLog::info(kTag, copied ? QStringLiteral("copied the older database into the user's folder")
                              : QStringLiteral("could not copy the older database; starting empty"));
}

void ChatSessionStore::makePrivateUserFolder(const QString& userFolder) {
    // The chats are the user's alone: the folders are 0700 whoever made them.
    PrivateFiles::makeFolder(m_baseDirectory + QStringLiteral("/users"));
    PrivateFiles::makeFolder(userFolder);
}

void ChatSessionStore::makePrivateDatabaseFiles(const QString& databasePath) {
    // SQLite creates a new database 0644 and gives its -wal, -shm and -journal files the
    // database's mode: a database made 0600 beforehand (an empty file is an empty database)
    // keeps them all user-only. Files of an older version are restricted in place.
    PrivateFiles::makeFile(databasePath);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        PrivateFiles::restrict(databasePath + QLatin1String(suffix));
}

void ChatSessionStore::closeWriteConnection() {
    sqlite3_close(m_writeDB);
    m_writeDB = nullptr;
    m_databasePath.reset();
}

void ChatSessionStore::closeReadConnection() {
    sqlite3_close(m_readDB);
    m_readDB = nullptr;
}

ChatSessionStore::OpenStatus ChatSessionStore::openWriteConnection(const QString& path) {
    m_databasePath = path;
    OpenStatus status = openConnection(Connection::write);
    prepareSchema(m_writeDB);
    return status;
}

ChatSessionStore::OpenStatus ChatSessionStore::openConnection(Connection which) {
    OpenStatus status;
    if (!m_databasePath)
        return status;
    sqlite3*& target = which == Connection::read ? m_readDB : m_writeDB;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(*m_databasePath);
    int rc = sqlite3_open_v2(path.constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Opening is lazy: reading the schema is what finds a file that is not a
        // database. Nothing is written before this check passes.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        status.state = OpenStatus::State::openFailed;
        status.code = db ? sqlite3_errcode(db) : rc;
        status.message = QStringLiteral("cannot open the %1 connection (%2): %3")
                             .arg(which == Connection::read ? QStringLiteral("read") : QStringLiteral("write"))
                             .arg(status.code)
                             .arg(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close(db);
        return status;
    }
    target = db;
    sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    status.state = OpenStatus::State::open;
    return status;
}

QCoro::Task<QList<ChatSessionSummary>> ChatSessionStore::loadSessionSummariesAsync() {
    auto future = m_readQueue->submit<QList<ChatSessionSummary>>([this] {
        return m_closing ? QList<ChatSessionSummary>{} : loadSessionSummaries(m_readDB);
    });
    co_return co_await future;
}

QCoro::Task<ChatSessionStore::HistoryWithNewestPage> ChatSessionStore::loadSessionHistoryAsync(int pageSize) {
    auto future = m_readQueue->submit<HistoryWithNewestPage>([this, pageSize] {
        HistoryWithNewestPage read;
        if (m_closing)
            return read;
        read.summaries = loadSessionSummaries(m_readDB);
        // The first of the latest: where a stable sort by update time, newest first, puts it.
        const auto newest = std::max_element(
            read.summaries.cbegin(), read.summaries.cend(),
            [](const ChatSessionSummary& a, const ChatSessionSummary& b) { return a.updatedAt < b.updatedAt; });
        if (newest != read.summaries.cend()) {
            read.newestSessionID = newest->id;
            read.newestPage = loadRecentMessagePage(m_readDB, newest->id, pageSize);
        }
        return read;
    });
    co_return co_await future;
}

QCoro::Task<ChatSessionStore::MessagePage> ChatSessionStore::loadRecentMessagePageAsync(QUuid sessionID,
                                                                                      int pageSize) {
    auto future = m_readQueue->submit<MessagePage>([this, sessionID, pageSize] {
        return m_closing ? MessagePage{} : loadRecentMessagePage(m_readDB, sessionID, pageSize);
    });
    co_return co_await future;
}

QCoro::Task<ChatSessionStore::MessagePage> ChatSessionStore::loadOlderMessagePageAsync(QUuid sessionID,
                                                                                     int beforeSortIndex,
                                                                                     int pageSize) {
    auto future = m_readQueue->submit<MessagePage>([this, sessionID, beforeSortIndex, pageSize] {
        return m_closing ? MessagePage{} : loadOlderMessagePage(m_readDB, sessionID, beforeSortIndex, pageSize);
    });
    co_return co_await future;
}

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::saveSessionAsync(QUuid sessionID, QString title,
                                                                             QDateTime createdAt,
                                                                             QDateTime updatedAt,
                                                                             QList<ChatMessage> messages) {
    auto future = m_writeQueue->submit<WriteResult>(
        [this, sessionID, title = std::move(title), createdAt, updatedAt, messages = std::move(messages)] {
            if (m_closing)
                return WriteResult(unexpected(cancelledError()));
            return saveSession(m_writeDB, sessionID, title, createdAt, updatedAt, messages);
        });
    co_return co_await future;
}

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::deleteSessionAsync(QUuid sessionID) {
    auto future = m_writeQueue->submit<WriteResult>([this, sessionID] {
        if (m_closing)
            return WriteResult(unexpected(cancelledError()));
        return deleteSession(m_writeDB, sessionID);
    });
    co_return co_await future;
}

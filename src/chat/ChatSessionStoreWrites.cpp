// The store's writes on its write worker: what a write finds of the store it is posted to, and
// whether the store may still vouch for the file afterwards.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreFiles.h"
#include "chat/SerialQueue.h"
#include "platform/core/AppLog.h"

#include <QCoro/QCoroFuture>
#include <QFile>

#include <sqlite3.h>

using namespace ChatSessionStoreFiles;

namespace {

using OpenStatus = ChatSessionStore::OpenStatus;

ChatSessionStore::Error cancelledError() {
    ChatSessionStore::Error error;
    error.code = ChatSessionStore::Error::cancelledCode;
    error.description = QStringLiteral("cancelled");
    return error;
}

// A write that failed because the user's database could not be opened, or only for reading,
// carries that reason, which says more to the user than SQLite's words on the refused write.
ChatSessionStore::WriteResult namingTheUnopenedStore(ChatSessionStore::WriteResult result, const OpenStatus& opened,
                                                     bool hasDatabase) {
    if (result || result.error().code == ChatSessionStore::Error::cancelledCode)
        return result;
    const bool unopened = !hasDatabase && opened.state == OpenStatus::State::openFailed;
    if (!unopened && opened.state != OpenStatus::State::openReadOnly)
        return result;
    ChatSessionStore::Error error = result.error();
    error.storeCause = opened.cause;
    error.storeDetail = opened.detail;
    return unexpected(std::move(error));
}

}  // namespace

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::saveSessionAsync(QUuid sessionID, QString title,
                                                                              QDateTime createdAt, QDateTime updatedAt,
                                                                              QList<ChatMessage> messages,
                                                                              QSet<QUuid> keptRows) {
    return writeSessionAsync([this, sessionID, title = std::move(title), createdAt, updatedAt,
                              messages = std::move(messages), keptRows = std::move(keptRows)](sqlite3* db) {
        WriteResult result = saveSession(db, sessionID, title, createdAt, updatedAt, messages, keptRows);
        // A row written whole is no longer what its streamed saves left.
        for (const ChatMessage& message : messages) {
            if (!keptRows.contains(message.id))
                m_streamedRows.remove(message.id);
        }
        return result;
    });
}

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::deleteSessionAsync(QUuid sessionID) {
    return writeSessionAsync([this, sessionID](sqlite3* db) {
        m_streamedRows.clear();
        return deleteSession(db, sessionID);
    });
}

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::writeSessionAsync(
    std::function<WriteResult(sqlite3*)> write) {
    auto future = m_writeQueue->submit<WriteResult>([this, write = std::move(write)] {
        return m_closing ? WriteResult(unexpected(cancelledError())) : writeOnWorker(write);
    });
    const std::weak_ptr<const bool> alive = m_lifetime;
    const quint64 switchNumber = m_switchNumber;
    WriteResult result = co_await future;
    if (!alive.expired()) {
        takeFinishedCheck(switchNumber);
        result = takeWriteResult(std::move(result), switchNumber);
    }
    co_return result;
}

ChatSessionStore::WriteResult ChatSessionStore::writeOnWorker(const std::function<WriteResult(sqlite3*)>& write) {
    // What the switch that opened (or failed to open) the connection this write meets came to.
    const OpenStatus opened = m_opened;
    if (m_checkCutShort && !writesIntoTheLogOnly()) {
        AppLog::error(kTag, QStringLiteral("a save was not written: the history's pages were not all read, and its "
                                           "file takes no save into a log"));
        return WriteResult(unexpected(cancelledError()));
    }
    // Once something else has written into the file or its log, the store's own later writes do
    // not make it one the store can vouch for: the close leaves it for the next opening's check.
    const bool onlyOwnSoFar = m_writable && onlyOwnWritesSince();
    WriteResult result = write(m_writeDB);
    if (onlyOwnSoFar)
        noteOwnWrite();
    else
        m_ownFileStamp.reset();
    if (!result && isDamage(result.error().code)) {
        // A page the write had to read is damaged: nothing more is written into the file, and
        // its log is not folded into it.
        m_damageMet = true;
        closeWithoutCheckpoint(m_writeDB);
        m_writable = false;
        OpenStatus refusal;
        refusal.state = OpenStatus::State::openFailed;
        refusal.code = result.error().code;
        refusal.cause = OpenStatus::Cause::damaged;
        refusal.detail = QString::fromUtf8(sqlite3_errstr(refusal.code));
        refusal.path = opened.path;
        m_writeRefusal = refusal;
    }
    return namingTheUnopenedStore(std::move(result), m_writeRefusal.value_or(opened), m_writeDB);
}

ChatSessionStore::WriteResult ChatSessionStore::takeWriteResult(WriteResult result, quint64 switchNumber) {
    if (result || !isDamage(result.error().code))
        return result;
    // As a read that meets damage: the store is damaged, and later writes are refused with that
    // cause. The error says it in the user's terms rather than SQLite's.
    takeReadError(result.error().code, switchNumber);
    Error error = result.error();
    error.storeCause = OpenStatus::Cause::damaged;
    error.storeDetail = QString::fromUtf8(sqlite3_errstr(error.code));
    return unexpected(std::move(error));
}

bool ChatSessionStore::writesIntoTheLogOnly() {
    // Only a database in write-ahead-log mode keeps a save out of the file: its pages go into the
    // log, which the next opening reads with every page before anything folds it in.
    if (!m_writeDB || m_writeRefusal || !isWriteAheadLogDatabase(m_writeDB))
        return false;
    if (m_untouchedUntilChecked) {
        // The connection reads the file as one that does not change: one that writes the log
        // beside it takes its place.
        sqlite3* db = nullptr;
        if (openAndReadSessions(QFile::encodeName(m_openPath), SQLITE_OPEN_READWRITE, db) != SQLITE_OK) {
            closeWithoutCheckpoint(db);
            return false;
        }
        sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
        closeWithoutCheckpoint(m_writeDB);
        m_writeDB = db;
        m_untouchedUntilChecked = false;
    }
    sqlite3_db_config(m_writeDB, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(m_writeDB, 0);
    return true;
}

void ChatSessionStore::noteOwnWrite() {
    m_ownFileStamp = stampOf(m_openPath);
    m_ownLogStamp = stampOf(m_openPath + QStringLiteral("-wal"));
}

bool ChatSessionStore::onlyOwnWritesSince() const {
    if (!m_ownFileStamp || stampOf(m_openPath) != m_ownFileStamp)
        return false;
    const std::optional<FileStamp> log = stampOf(m_openPath + QStringLiteral("-wal"));
    // An empty log holds nothing, whichever connection made it afresh since.
    return log == m_ownLogStamp || (log && log->size == 0);
}

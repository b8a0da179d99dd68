// A streaming reply's row, saved as the reply streams.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreRows.h"
#include "chat/SqliteStatement.h"
#include "chat/SqliteTransaction.h"
#include "chat/Uuid.h"


#include <sqlite3.h>

using namespace ChatSessionStoreRows;

namespace {

constexpr const char* kSessionStoredSQL = "SELECT 1 FROM sessions WHERE id = ?";

}  // namespace

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::saveMessageRowAsync(QUuid sessionID,
                                                                                 std::function<ChatMessage()> make) {
    return writeSessionAsync(
        [sessionID, make = std::move(make)](sqlite3* db) { return saveMessageRow(db, sessionID, make()); });
}

ChatSessionStore::WriteResult ChatSessionStore::saveMessageRow(sqlite3* db, QUuid sessionID, const ChatMessage& row) {
    if (!db)
        return unexpected(fixedError(3, QStringLiteral("消息插入语句无效")));
    SqliteTransaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK)
        return unexpected(databaseError(db, kMessageWriteFailed));
    const QString sessionText = Uuid::toUpperText(sessionID);
    SqliteStatement stored(db, kSessionStoredSQL);
    SqliteStatement message(db, kSaveMessageSQL);
    if (!stored.isValid() || !message.isValid())
        return unexpected(fixedError(3, QStringLiteral("消息插入语句无效")));
    stored.bindText(1, sessionText);
    const int found = stored.step();
    if (found == SQLITE_DONE)
        return {};  // not stored yet: the session's own save writes the message
    if (found != SQLITE_ROW)
        return unexpected(databaseError(db, kMessageWriteFailed));
    bindMessage(message, sessionText, row, toSeconds(QDateTime::currentDateTimeUtc()));
    if (message.step() != SQLITE_DONE)
        return unexpected(databaseError(db, kMessageWriteFailed));
    if (transaction.commit() != SQLITE_OK)
        return unexpected(databaseError(db, kMessageWriteFailed));
    return {};
}

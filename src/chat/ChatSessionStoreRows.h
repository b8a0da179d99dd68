#pragma once

// What the store's sources share of a message row: the statement that writes one whole, and the
// binding of its values.
#include "chat/ChatSessionStore.h"

#include <QDateTime>
#include <QString>

class SqliteStatement;
struct sqlite3;

namespace ChatSessionStoreRows {

// Inserts a message's row, or writes every column of the one stored.
extern const char* const kSaveMessageSQL;
extern const QString kMessageWriteFailed;

double toSeconds(const QDateTime& time);
ChatSessionStore::Error fixedError(int code, const QString& description);
// Binds a message's values in the order of the message statements.
void bindMessage(SqliteStatement& statement, const QString& sessionText, const ChatMessage& m, double savedAt);

// Appends to `message` what was appended to the stored row `rowID` as its reply streamed: SQLite's
// result (SQLITE_OK also when the database has no pieces table).
int appendStoredPieces(sqlite3* db, const QString& rowID, ChatMessage& message);

}  // namespace ChatSessionStoreRows

// A streaming reply's row, saved as the reply streams. The first save writes the row whole; each
// later one appends what came since as a piece beside it, so that what a save writes follows what
// is new rather than the reply's length, and SQLite's automatic checkpoint folds the write-ahead
// log into the file as it grows. The pieces are read with their row (ChatSessionStoreDatabase.cpp), and written into it
// whole when the reply ends, when the store closes and when it opens again after a kill.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreFiles.h"
#include "chat/ChatSessionStoreRows.h"
#include "chat/SerialQueue.h"
#include "chat/SqliteStatement.h"
#include "chat/SqliteTransaction.h"
#include "chat/Uuid.h"

#include <QCoro/QCoroFuture>

#include <sqlite3.h>

using namespace ChatSessionStoreRows;

namespace {

constexpr const char* kSessionStoredSQL = "SELECT 1 FROM sessions WHERE id = ?";
constexpr const char* kAddPieceSQL = "INSERT INTO message_pieces (message_id, part, seq, piece) VALUES (?, ?, ?, ?)";
constexpr const char* kDropPiecesSQL = "DELETE FROM message_pieces WHERE message_id = ?";
constexpr const char* kRowsWithPiecesSQL = "SELECT DISTINCT message_id FROM message_pieces";
constexpr const char* kAnyPieceSQL = "SELECT 1 FROM message_pieces LIMIT 1";
constexpr const char* kRowTextsSQL = "SELECT text, reasoning_text FROM messages WHERE id = ?";
constexpr const char* kFoldRowSQL = "UPDATE messages SET text = ?, reasoning_text = ? WHERE id = ?";

// Where a later save of a row finds its texts only grown: `tail` then holds what is new.
bool grownFrom(const QString& stored, const QString& now, QString& tail) {
    if (!now.startsWith(stored))
        return false;
    tail = now.mid(stored.size());
    return true;
}

// Whether `now` differs from `stored` in nothing but texts grown at their ends; the tails are
// what is new of the text and of the reasoning.
bool onlyGrown(const ChatMessage& stored, const ChatMessage& now, QString& textTail, QString& reasoningTail) {
    if (stored.id != now.id || stored.role != now.role || stored.isError != now.isError ||
        stored.quotedText != now.quotedText || stored.warningText != now.warningText ||
        stored.feedback != now.feedback || stored.sortIndex != now.sortIndex ||
        !(stored.attachments == now.attachments))
        return false;
    if (!grownFrom(stored.text, now.text, textTail))
        return false;
    // Blank reasoning is stored as none: pieces grow only a reasoning the row already holds.
    const bool storedReasoning = stored.reasoningText && !stored.reasoningText->trimmed().isEmpty();
    if (!storedReasoning) {
        reasoningTail.clear();
        return !now.reasoningText || now.reasoningText->trimmed().isEmpty();
    }
    return now.reasoningText && grownFrom(*stored.reasoningText, *now.reasoningText, reasoningTail);
}

}  // namespace

QCoro::Task<ChatSessionStore::WriteResult> ChatSessionStore::saveMessageRowAsync(QUuid sessionID,
                                                                                 std::function<ChatMessage()> make) {
    return writeSessionAsync([this, sessionID, make = std::move(make)](sqlite3* db) {
        const ChatMessage row = make();
        StreamedRow& last = m_streamedRows[row.id];
        WriteResult result = saveMessageRow(db, sessionID, row, last);
        if (!result || last.stored.id.isNull())
            m_streamedRows.remove(row.id);
        return result;
    });
}

ChatSessionStore::WriteResult ChatSessionStore::saveMessageRow(sqlite3* db, QUuid sessionID, const ChatMessage& row,
                                                               StreamedRow& last) {
    StreamedRow written;
    // Whatever this save does not finish leaves nothing known of the row: the next writes it whole.
    const auto outcome = [&](WriteResult result) {
        last = result ? written : StreamedRow{};
        return result;
    };
    if (!db)
        return outcome(unexpected(fixedError(3, QStringLiteral("消息插入语句无效"))));
    SqliteTransaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK)
        return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
    const QString sessionText = Uuid::toUpperText(sessionID);
    const QString rowText = Uuid::toUpperText(row.id);
    SqliteStatement stored(db, kSessionStoredSQL);
    if (!stored.isValid())
        return outcome(unexpected(fixedError(3, QStringLiteral("消息插入语句无效"))));
    stored.bindText(1, sessionText);
    const int found = stored.step();
    // Not left running: a statement still running at the commit keeps the read transaction open
    // past it, and SQLite's automatic checkpoint then cannot fold the log into the file.
    stored.reset();
    if (found == SQLITE_DONE)
        return outcome({});  // not stored yet: the session's own save writes the message
    if (found != SQLITE_ROW)
        return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
    QString textTail;
    QString reasoningTail;
    if (!last.stored.id.isNull() && onlyGrown(last.stored, row, textTail, reasoningTail)) {
        SqliteStatement piece(db, kAddPieceSQL);
        if (!piece.isValid())
            return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
        written.pieces = last.pieces;
        for (const auto& [part, tail] : {std::pair{0, &textTail}, std::pair{1, &reasoningTail}}) {
            if (tail->isEmpty())
                continue;
            piece.reset();
            piece.bindText(1, rowText);
            piece.bindInt(2, part);
            piece.bindInt(3, written.pieces++);
            piece.bindText(4, *tail);
            if (piece.step() != SQLITE_DONE)
                return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
        }
    } else {
        SqliteStatement message(db, kSaveMessageSQL);
        SqliteStatement drop(db, kDropPiecesSQL);
        if (!message.isValid() || !drop.isValid())
            return outcome(unexpected(fixedError(3, QStringLiteral("消息插入语句无效"))));
        bindMessage(message, sessionText, row, toSeconds(QDateTime::currentDateTimeUtc()));
        drop.bindText(1, rowText);
        // The pieces first, whose pages the row written whole then takes.
        if (drop.step() != SQLITE_DONE || message.step() != SQLITE_DONE)
            return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
    }
    if (transaction.commit() != SQLITE_OK)
        return outcome(unexpected(databaseError(db, kMessageWriteFailed)));
    written.stored = row;
    return outcome({});
}

ChatSessionStore::WriteResult ChatSessionStore::foldStreamedPieces(sqlite3* db) {
    if (!db)
        return unexpected(fixedError(3, QStringLiteral("消息插入语句无效")));
    {
        // Looked for first without taking the write lock: with nothing to fold, a file another
        // program holds for writing does not keep the opening waiting.
        SqliteStatement anyPiece(db, kAnyPieceSQL);
        if (!anyPiece.isValid() || anyPiece.step() != SQLITE_ROW)
            return {};
    }
    SqliteTransaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK)
        return unexpected(databaseError(db, kMessageWriteFailed));
    QStringList rows;
    {
        SqliteStatement withPieces(db, kRowsWithPiecesSQL);
        if (!withPieces.isValid())
            return {};  // no pieces table: nothing was ever saved in pieces
        int rc = SQLITE_DONE;
        while ((rc = withPieces.step()) == SQLITE_ROW)
            rows.append(withPieces.text(0));
        if (rc != SQLITE_DONE)
            return unexpected(databaseError(db, kMessageWriteFailed));
    }
    if (rows.isEmpty())
        return {};
    SqliteStatement texts(db, kRowTextsSQL);
    SqliteStatement fold(db, kFoldRowSQL);
    SqliteStatement drop(db, kDropPiecesSQL);
    if (!texts.isValid() || !fold.isValid() || !drop.isValid())
        return unexpected(fixedError(3, QStringLiteral("消息插入语句无效")));
    for (const QString& id : rows) {
        texts.reset();
        texts.bindText(1, id);
        drop.reset();
        drop.bindText(1, id);
        const int found = texts.step();
        if (found == SQLITE_DONE) {
            // The row is gone, deleted by a program that keeps no foreign keys (the sqlite3 shell):
            // its pieces belong to nothing, and the other rows are folded all the same.
            if (drop.step() != SQLITE_DONE)
                return unexpected(databaseError(db, kMessageWriteFailed));
            continue;
        }
        if (found != SQLITE_ROW)
            return unexpected(databaseError(db, kMessageWriteFailed));
        ChatMessage row;
        row.text = texts.text(0);
        if (!texts.isNull(1))
            row.reasoningText = texts.text(1);
        texts.reset();
        const int rc = appendStoredPieces(db, id, row);
        if (rc != SQLITE_OK)
            return unexpected(databaseError(db, kMessageWriteFailed));
        fold.reset();
        fold.bindText(1, row.text);
        fold.bindOptionalText(2, row.reasoningText);
        fold.bindText(3, id);
        if (drop.step() != SQLITE_DONE || fold.step() != SQLITE_DONE)
            return unexpected(databaseError(db, kMessageWriteFailed));
    }
    if (transaction.commit() != SQLITE_OK)
        return unexpected(databaseError(db, kMessageWriteFailed));
    return {};
}

void ChatSessionStore::foldStreamedRows() {
    if (m_streamedRows.isEmpty())
        return;
    m_streamedRows.clear();
    writeOnWorker(&ChatSessionStore::foldStreamedPieces);
}

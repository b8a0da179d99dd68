// The session database: schema, migrations, paging, save and delete. Each
// operation runs on one connection, owned by the calling worker thread.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreRows.h"
#include "chat/SqliteStatement.h"
#include "chat/SqliteTransaction.h"
#include "chat/Uuid.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimeZone>

#include <algorithm>

#include <sqlite3.h>

namespace {

constexpr const char* kSchemaSQL =
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL,\n"
    "    chat_target_id TEXT NOT NULL DEFAULT '',\n"
    "    created_at REAL NOT NULL,\n"
    "    updated_at REAL NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    session_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    is_error INTEGER NOT NULL,\n"
    "    quoted_text TEXT,\n"
    "    reasoning_text TEXT,\n"
    "    warning_text TEXT,\n"
    "    feedback_value INTEGER NOT NULL DEFAULT 0,\n"
    "    attachments_json TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    sort_index INTEGER NOT NULL,\n"
    "    FOREIGN KEY(session_id) REFERENCES sessions(id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "\n"
    // What a reply's saves appended to its row as it streamed, in order: part 0 of the text, 1 of
    // the reasoning. The row with its pieces is the message.
    "CREATE TABLE IF NOT EXISTS message_pieces (\n"
    "    message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "    part INTEGER NOT NULL,\n"
    "    seq INTEGER NOT NULL,\n"
    "    piece TEXT NOT NULL,\n"
    "    PRIMARY KEY (message_id, part, seq)\n"
    ") WITHOUT ROWID;\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_sessions_updated_at ON sessions(updated_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_session_sort ON messages(session_id, sort_index ASC);";

struct ColumnMigration {
    const char* column;
    const char* statement;
};

constexpr ColumnMigration kColumnMigrations[] = {
    {"reasoning_text", "ALTER TABLE messages ADD COLUMN reasoning_text TEXT;"},
    {"warning_text", "ALTER TABLE messages ADD COLUMN warning_text TEXT;"},
    {"feedback_value", "ALTER TABLE messages ADD COLUMN feedback_value INTEGER NOT NULL DEFAULT 0;"},
};

constexpr const char* kSummariesSQL =
    "SELECT id, title, created_at, updated_at\n"
    "FROM sessions\n"
    "ORDER BY updated_at DESC;";

constexpr const char* kRecentPageSQL =
    "SELECT id, role, text, is_error, quoted_text, reasoning_text, warning_text, feedback_value, "
    "attachments_json, sort_index\n"
    "FROM messages\n"
    "WHERE session_id = ?\n"
    "ORDER BY sort_index DESC\n"
    "LIMIT ?;";

constexpr const char* kOlderPageSQL =
    "SELECT id, role, text, is_error, quoted_text, reasoning_text, warning_text, feedback_value, "
    "attachments_json, sort_index\n"
    "FROM messages\n"
    "WHERE session_id = ? AND sort_index < ?\n"
    "ORDER BY sort_index DESC\n"
    "LIMIT ?;";

constexpr const char* kSaveSessionSQL =
    "INSERT INTO sessions (id, title, chat_target_id, created_at, updated_at)\n"
    "VALUES (?, ?, '', ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "    title = excluded.title,\n"
    "    chat_target_id = '',\n"
    "    updated_at = excluded.updated_at;";

// A message whose row another save writes (a reply saved as it streams): inserted when missing,
// else only its place in the session follows.
constexpr const char* kKeepMessageSQL =
    "INSERT INTO messages (\n"
    "    id, session_id, role, text, is_error, quoted_text, reasoning_text, warning_text, feedback_value, "
    "attachments_json, created_at, sort_index\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "    sort_index = excluded.sort_index\n"
    "    WHERE sort_index <> excluded.sort_index;";

constexpr const char* kPiecesSQL = "SELECT part, piece FROM message_pieces WHERE message_id = ? ORDER BY part, seq";
constexpr const char* kAnyPieceSQL = "SELECT 1 FROM message_pieces LIMIT 1";
// The pieces of the rows a page read: those of its session between the page's first and last place.
constexpr const char* kPagePiecesSQL =
    "SELECT message_id, part, piece FROM message_pieces WHERE message_id IN (SELECT id FROM messages WHERE "
    "session_id = ? AND sort_index BETWEEN ? AND ?) ORDER BY message_id, part, seq";
constexpr const char* kDropPiecesSQL = "DELETE FROM message_pieces WHERE message_id = ?";

constexpr const char* kDeleteSessionSQL = "DELETE FROM sessions WHERE id = ?";

const QString kSessionWriteFailed = QStringLiteral("写入会话失败");
const QString kDeleteFailed = QStringLiteral("删除会话失败");

QDateTime fromSeconds(double seconds) {
    // Qt 6.5 and later take UTC as a time zone (passing Qt::UTC is deprecated there); before that,
    // QTimeZone::utc() is a named zone rather than UTC itself, so Qt::UTC stays.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), QTimeZone::UTC);
#else
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
#endif
}

// The rows of a page and their pieces read in one snapshot of the database: a save between the
// two reads (a streamed row written whole, its pieces dropped) cannot split a message.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db)
        : m_db(db && sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK
                   ? db
                   : nullptr) {}
    ~ReadSnapshot() {
        if (m_db)
            sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* m_db;
};

// Appends a piece to the part of the message it continues: 0 the text, 1 the reasoning.
void appendPiece(ChatMessage& message, int part, const QString& piece) {
    if (part == 0)
        message.text += piece;
    else
        message.reasoningText = message.reasoningText.value_or(QString()) + piece;
}

// Appends to the messages of a page of the session what was appended to their rows as their replies
// streamed, read by one statement for the whole page rather than one for each message: SQLite's
// result (SQLITE_OK also when the database has no pieces table).
int appendPagePieces(sqlite3* db, const QString& sessionText, QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return SQLITE_OK;
    const auto [first, last] =
        std::minmax_element(messages.cbegin(), messages.cend(),
                            [](const ChatMessage& a, const ChatMessage& b) { return a.sortIndex < b.sortIndex; });
    {
        // Pieces are there only while a reply streams (or after a kill, until the next start folds
        // them): a page read otherwise costs this one look, far cheaper to prepare than the page's.
        SqliteStatement anyPiece(db, kAnyPieceSQL);
        if (anyPiece.isValid() && anyPiece.step() == SQLITE_DONE)
            return SQLITE_OK;
    }
    SqliteStatement pieces(db, kPagePiecesSQL);
    if (!pieces.isValid()) {
        // A plain error is a database without the pieces table (made elsewhere, and read-only).
        const int code = db ? sqlite3_errcode(db) : SQLITE_OK;
        return code == SQLITE_ERROR ? SQLITE_OK : code;
    }
    pieces.bindText(1, sessionText);
    pieces.bindInt(2, first->sortIndex);
    pieces.bindInt(3, last->sortIndex);
    // Made at the first piece: most pages have none.
    QHash<QUuid, ChatMessage*> byID;
    int rc = SQLITE_DONE;
    while ((rc = pieces.step()) == SQLITE_ROW) {
        if (byID.isEmpty()) {
            for (ChatMessage& message : messages)
                byID.insert(message.id, &message);
        }
        const std::optional<QUuid> id = Uuid::parse(pieces.text(0));
        // A row that shares the page's first or last place without being read on it.
        if (ChatMessage* message = id ? byID.value(*id) : nullptr)
            appendPiece(*message, pieces.intValue(1), pieces.text(2));
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool hasColumn(sqlite3* db, const char* table_info_sql, const char* column) {
    SqliteStatement info(db, table_info_sql);
    if (!info.isValid())
        return true;  // cannot tell: leave the table alone
    while (info.step() == SQLITE_ROW) {
        if (info.text(1) == QLatin1String(column))
            return true;
    }
    return false;
}

}  // namespace

namespace ChatSessionStoreRows {

const char* const kSaveMessageSQL =
    "INSERT INTO messages (\n"
    "    id, session_id, role, text, is_error, quoted_text, reasoning_text, warning_text, feedback_value, "
    "attachments_json, created_at, sort_index\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "    role = excluded.role,\n"
    "    text = excluded.text,\n"
    "    is_error = excluded.is_error,\n"
    "    quoted_text = excluded.quoted_text,\n"
    "    reasoning_text = excluded.reasoning_text,\n"
    "    warning_text = excluded.warning_text,\n"
    "    feedback_value = excluded.feedback_value,\n"
    "    attachments_json = excluded.attachments_json,\n"
    "    created_at = excluded.created_at,\n"
    "    sort_index = excluded.sort_index;";

const QString kMessageWriteFailed = QStringLiteral("写入消息失败");

double toSeconds(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

ChatSessionStore::Error fixedError(int code, const QString& description) {
    ChatSessionStore::Error error;
    error.code = code;
    error.description = description;
    return error;
}

// Blank texts (white space and line breaks only) are stored as NULL; others are
// stored untrimmed.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// Binds a message's values in the order of the message statements.
void bindMessage(SqliteStatement& statement, const QString& sessionText, const ChatMessage& m, double savedAt) {
    statement.reset();
    statement.bindText(1, Uuid::toUpperText(m.id));
    statement.bindText(2, sessionText);
    statement.bindText(3,
                       m.role == ChatMessage::Role::assistant ? QStringLiteral("assistant") : QStringLiteral("user"));
    statement.bindText(4, m.text);
    statement.bindInt(5, m.isError ? 1 : 0);
    statement.bindOptionalText(6, m.quotedText);
    statement.bindOptionalText(7, nonBlank(m.reasoningText));
    statement.bindOptionalText(8, nonBlank(m.warningText));
    statement.bindInt(9, ChatMessage::rawValue(m.feedback));
    statement.bindText(10, ChatSessionStore::encodeAttachments(m.attachments));
    statement.bindDouble(11, savedAt);
    statement.bindInt(12, m.sortIndex);
}

int appendStoredPieces(sqlite3* db, const QString& rowID, ChatMessage& message) {
    SqliteStatement pieces(db, kPiecesSQL);
    if (!pieces.isValid()) {
        // A plain error is a database without the pieces table (made elsewhere, and read-only).
        const int code = db ? sqlite3_errcode(db) : SQLITE_OK;
        return code == SQLITE_ERROR ? SQLITE_OK : code;
    }
    pieces.bindText(1, rowID);
    int rc = SQLITE_DONE;
    while ((rc = pieces.step()) == SQLITE_ROW)
        appendPiece(message, pieces.intValue(0), pieces.text(1));
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace ChatSessionStoreRows

using namespace ChatSessionStoreRows;

void ChatSessionStore::prepareSchema(sqlite3* db) {
    if (!db)
        return;
    sqlite3_exec(db, kSchemaSQL, nullptr, nullptr, nullptr);
    for (const ColumnMigration& migration : kColumnMigrations) {
        if (!hasColumn(db, "PRAGMA table_info(messages);", migration.column))
            sqlite3_exec(db, migration.statement, nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "UPDATE sessions SET chat_target_id = '' WHERE chat_target_id <> '';", nullptr, nullptr, nullptr);
    // A reply whose stream a kill ended is left with its pieces: its row takes them in.
    foldStreamedPieces(db);
}

int ChatSessionStore::readSessions(sqlite3* db) {
    if (!db)
        return SQLITE_MISUSE;
    int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(db, kSummariesSQL, -1, &statement, nullptr);
    // A plain error is a missing table or column: a new database, or one made elsewhere, which
    // has no sessions to read yet. A schema that cannot be read is corrupt, not an error.
    if (rc != SQLITE_OK)
        return rc == SQLITE_ERROR ? SQLITE_OK : rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ChatSessionStore::checkPages(sqlite3* db, QString* detail, const std::function<bool()>& stop) {
    if (!db)
        return SQLITE_MISUSE;
    // Asked at every jump of the check's program: a stop ends it with SQLITE_INTERRUPT. (Inside
    // the walk of the b-trees only sqlite3_interrupt reaches it.)
    if (stop) {
        sqlite3_progress_handler(
            db, 1, +[](void* asked) -> int { return (*static_cast<const std::function<bool()>*>(asked))() ? 1 : 0; },
            const_cast<std::function<bool()>*>(&stop));
    }
    const auto withoutHandler = qScopeGuard([db] { sqlite3_progress_handler(db, 0, nullptr, nullptr); });
    SqliteStatement check(db, "PRAGMA quick_check(1);");
    if (!check.isValid())
        return sqlite3_errcode(db);
    const int rc = check.step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    const QString finding = check.text(0);
    if (finding == u"ok")
        return SQLITE_OK;
    if (detail)
        *detail = finding;
    return SQLITE_CORRUPT;
}

QList<ChatSessionSummary> ChatSessionStore::loadSessionSummaries(sqlite3* db) {
    QList<ChatSessionSummary> summaries;
    SqliteStatement statement(db, kSummariesSQL);
    if (!statement.isValid())
        return summaries;
    while (statement.step() == SQLITE_ROW) {
        if (statement.isNull(0) || statement.isNull(1))
            continue;
        const std::optional<QUuid> id = Uuid::parse(statement.text(0));
        if (!id)
            continue;
        summaries.append(ChatSessionSummary{*id, statement.text(1), fromSeconds(statement.doubleValue(2)),
                                            fromSeconds(statement.doubleValue(3))});
    }
    return summaries;
}

ChatSessionStore::MessagePage ChatSessionStore::readPage(sqlite3* db, SqliteStatement& statement,
                                                         const QString& sessionText, int pageSize) {
    MessagePage page;
    if (!statement.isValid()) {
        // No connection is no user, and a plain error a database without the messages table
        // (made elsewhere, and read-only): nothing to read. Any other code is a schema that
        // cannot be read.
        const int code = db ? sqlite3_errcode(db) : SQLITE_OK;
        page.readError = code == SQLITE_ERROR ? SQLITE_OK : code;
        return page;
    }
    int rc = SQLITE_DONE;
    page.messages = readMessages(statement, rc);
    if (rc != SQLITE_DONE) {
        page.messages.clear();
        page.readError = rc;
        return page;
    }
    rc = appendPagePieces(db, sessionText, page.messages);
    if (rc != SQLITE_OK) {
        page.messages.clear();
        page.readError = rc;
        return page;
    }
    std::reverse(page.messages.begin(), page.messages.end());
    if (page.messages.size() > pageSize) {
        page.messages.removeFirst();
        page.hasOlderMessages = true;
    }
    return page;
}

ChatSessionStore::MessagePage ChatSessionStore::loadRecentMessagePage(sqlite3* db, QUuid sessionID, int pageSize) {
    const ReadSnapshot snapshot(db);
    SqliteStatement statement(db, kRecentPageSQL);
    const QString sessionText = Uuid::toUpperText(sessionID);
    if (statement.isValid()) {
        statement.bindText(1, sessionText);
        statement.bindInt(2, pageSize + 1);
    }
    return readPage(db, statement, sessionText, pageSize);
}

ChatSessionStore::MessagePage ChatSessionStore::loadOlderMessagePage(sqlite3* db, QUuid sessionID, int beforeSortIndex,
                                                                     int pageSize) {
    const ReadSnapshot snapshot(db);
    SqliteStatement statement(db, kOlderPageSQL);
    const QString sessionText = Uuid::toUpperText(sessionID);
    if (statement.isValid()) {
        statement.bindText(1, sessionText);
        statement.bindInt(2, beforeSortIndex);
        statement.bindInt(3, pageSize + 1);
    }
    return readPage(db, statement, sessionText, pageSize);
}

QList<ChatMessage> ChatSessionStore::readMessages(SqliteStatement& statement, int& rc) {
    QList<ChatMessage> messages;
    while ((rc = statement.step()) == SQLITE_ROW) {
        if (statement.isNull(0) || statement.isNull(1) || statement.isNull(2))
            continue;
        const std::optional<QUuid> id = Uuid::parse(statement.text(0));
        if (!id)
            continue;
        ChatMessage message;
        message.id = *id;
        message.role = statement.text(1) == u"assistant" ? ChatMessage::Role::assistant : ChatMessage::Role::user;
        message.text = statement.text(2);
        message.isError = statement.intValue(3) == 1;
        for (auto [column, field] : {std::pair{4, &ChatMessage::quotedText}, std::pair{5, &ChatMessage::reasoningText},
                                     std::pair{6, &ChatMessage::warningText}}) {
            if (!statement.isNull(column))
                message.*field = statement.text(column);
        }
        message.feedback =
            ChatMessage::feedbackFromRawValue(statement.intValue(7)).value_or(ChatMessage::AssistantFeedback::none);
        if (!statement.isNull(8))
            message.attachments = decodeAttachments(statement.text(8));
        message.sortIndex = statement.intValue(9);
        messages.append(std::move(message));
    }
    return messages;
}

QList<ChatAttachment> ChatSessionStore::decodeAttachments(const QString& json) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<ChatAttachment> attachments;
    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        static const char* const keys[] = {"id", "kind", "fileName", "mimeType", "typeDescription"};
        if (!element.isObject() || !std::all_of(std::begin(keys), std::end(keys), [&](const char* key) {
                return object.value(QLatin1String(key)).isString();
            }))
            return {};
        const std::optional<QUuid> id = Uuid::parse(object.value(QLatin1String("id")).toString());
        if (!id)
            return {};
        ChatAttachment attachment;
        attachment.id = *id;
        attachment.kind = object.value(QLatin1String("kind")).toString() == u"image" ? ChatAttachment::Kind::image
                                                                                     : ChatAttachment::Kind::file;
        attachment.fileName = object.value(QLatin1String("fileName")).toString();
        attachment.mimeType = object.value(QLatin1String("mimeType")).toString();
        attachment.typeDescription = object.value(QLatin1String("typeDescription")).toString();
        attachments.append(std::move(attachment));
    }
    return attachments;
}

QString ChatSessionStore::encodeAttachments(const QList<ChatAttachment>& attachments) {
    QJsonArray array;
    for (const ChatAttachment& attachment : attachments) {
        array.append(QJsonObject{
            {QStringLiteral("id"), Uuid::toUpperText(attachment.id)},
            {QStringLiteral("kind"),
             attachment.kind == ChatAttachment::Kind::image ? QStringLiteral("image") : QStringLiteral("file")},
            {QStringLiteral("fileName"), attachment.fileName},
            {QStringLiteral("mimeType"), attachment.mimeType},
            {QStringLiteral("typeDescription"), attachment.typeDescription},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

ChatSessionStore::Error ChatSessionStore::databaseError(sqlite3* db, const QString& fallback) {
    Error error;
    error.code = db ? sqlite3_errcode(db) : SQLITE_MISUSE;
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    error.description = message && *message ? QString::fromUtf8(message) : fallback;
    return error;
}

ChatSessionStore::WriteResult ChatSessionStore::saveSession(sqlite3* db, QUuid sessionID, const QString& title,
                                                            const QDateTime& createdAt, const QDateTime& updatedAt,
                                                            const QList<ChatMessage>& messages,
                                                            const QSet<QUuid>& keptRows) {
    if (!db)
        return unexpected(fixedError(1, QStringLiteral("会话写入语句无效")));
    // Rolls back whatever this save wrote unless it reaches the commit.
    SqliteTransaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK)
        return unexpected(databaseError(db, kSessionWriteFailed));

    SqliteStatement session(db, kSaveSessionSQL);
    if (!session.isValid())
        return unexpected(fixedError(1, QStringLiteral("会话写入语句无效")));
    const QString sessionText = Uuid::toUpperText(sessionID);
    session.bindText(1, sessionText);
    session.bindText(2, title);
    session.bindDouble(3, toSeconds(createdAt));
    session.bindDouble(4, toSeconds(updatedAt));
    if (session.step() != SQLITE_DONE)
        return unexpected(databaseError(db, kSessionWriteFailed));

    SqliteStatement message(db, kSaveMessageSQL);
    SqliteStatement kept(db, keptRows.isEmpty() ? "SELECT 1" : kKeepMessageSQL);
    // A row written whole holds its whole text: what was appended to it as it streamed goes.
    SqliteStatement dropPieces(db, kDropPiecesSQL);
    if (!message.isValid() || !kept.isValid() || !dropPieces.isValid())
        return unexpected(fixedError(3, QStringLiteral("消息插入语句无效")));
    QList<ChatMessage> sorted = messages;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.sortIndex < b.sortIndex; });
    const double savedAt = toSeconds(updatedAt);
    for (const ChatMessage& m : sorted) {
        const bool keep = keptRows.contains(m.id);
        // The pieces go first: the row written whole takes the pages they free, rather than pages
        // added at the end of the file that a vacuuming database would then move into their place.
        if (!keep) {
            dropPieces.reset();
            dropPieces.bindText(1, Uuid::toUpperText(m.id));
            if (dropPieces.step() != SQLITE_DONE)
                return unexpected(databaseError(db, kMessageWriteFailed));
        }
        SqliteStatement& statement = keep ? kept : message;
        bindMessage(statement, sessionText, m, savedAt);
        if (statement.step() != SQLITE_DONE)
            return unexpected(databaseError(db, kMessageWriteFailed));
    }

    if (transaction.commit() != SQLITE_OK)
        return unexpected(databaseError(db, kSessionWriteFailed));
    return {};
}

ChatSessionStore::WriteResult ChatSessionStore::deleteSession(sqlite3* db, QUuid sessionID) {
    if (!db)
        return unexpected(fixedError(4, QStringLiteral("删除语句无效")));
    SqliteTransaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK)
        return unexpected(databaseError(db, kDeleteFailed));
    SqliteStatement statement(db, kDeleteSessionSQL);
    if (!statement.isValid())
        return unexpected(fixedError(4, QStringLiteral("删除语句无效")));
    statement.bindText(1, Uuid::toUpperText(sessionID));
    if (statement.step() != SQLITE_DONE)
        return unexpected(databaseError(db, kDeleteFailed));
    if (transaction.commit() != SQLITE_OK)
        return unexpected(databaseError(db, kDeleteFailed));
    return {};
}

#pragma once

#include "chat/ChatMessage.h"
#include "chat/ChatSessionSummary.h"
#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
class SerialQueue;
class SettingsStore;
class SqliteStatement;

// Every signed-in user's chat sessions, in an SQLite database of that user's own
// ("users/<id>/chat_sessions.sqlite3" under the application data folder).
//
// Two worker threads own one connection each: reads run on one, writes (and the
// opening of the database) on the other. The GUI thread posts work and awaits the
// result, which arrives back on the awaiting thread; only switchUser() blocks (the tests and the
// process's end use it; the application's sign-in and sign-out await switchUserAsync()).
class ChatSessionStore {
public:
    // One page of a session's stored messages, oldest first.
    struct MessagePage {
        QList<ChatMessage> messages;
        bool hasOlderMessages = false;
        // SQLite's code when the page could not be read whole (then `messages` is empty): a
        // page that cannot be read is not a session without messages.
        int readError = 0;
    };

    // The history, and the newest page of the session listed first once the history is sorted
    // newest first (ties in stored order), read in one go: what a state shows when it loads.
    struct HistoryWithNewestPage {
        QList<ChatSessionSummary> summaries;
        QUuid newestSessionID;  // null when the history is empty
        MessagePage newestPage;
    };

    // What the last switchUser() left open, for diagnostics and the UI.
    struct OpenStatus {
        // openReadOnly: the sessions can be read, but nothing can be saved or deleted.
        enum class State { noUser, open, openReadOnly, refusedUserID, openFailed };
        // Why the database cannot be read (openFailed) or written (openReadOnly). damaged: the
        // file looks like a database, but SQLite finds its contents broken when it reads them.
        enum class Cause { none, notADatabase, truncated, notAFile, cannotOpen, readOnly, damaged };
        State state = State::noUser;
        int code = 0;     // SQLite's code when opening failed
        QString message;  // readable explanation for the log; empty when open
        Cause cause = Cause::none;
        QString detail;  // the system's or SQLite's own words on the cause, when it has some
        QString path;    // the database file, once a user is set
        friend bool operator==(const OpenStatus&, const OpenStatus&) = default;
    };

    // Why a save or delete failed: codes 1, 3 and 4 for statements that could not
    // be prepared (or no open database), otherwise SQLite's own code and message.
    struct Error {
        static constexpr int cancelledCode = -999;
        QString domain = QStringLiteral("ChatSessionStore");
        int code = 0;
        QString description;
        // When there was no database to write to because the user's could not be opened: why
        // not (the store's status then), which says more to the user than the description.
        OpenStatus::Cause storeCause = OpenStatus::Cause::none;
        QString storeDetail;
    };
    using WriteResult = Expected<void, Error>;

    ChatSessionStore(const QString& baseDirectory, SettingsStore& settings);
    ~ChatSessionStore();
    ChatSessionStore(const ChatSessionStore&) = delete;
    ChatSessionStore& operator=(const ChatSessionStore&) = delete;

    // The one instance over the application data folder and the standard settings,
    // created on first use and never released.
    static ChatSessionStore& shared();

    QString baseDirectory() const { return m_baseDirectory; }
    OpenStatus status() const;

    // Closes the current database and, with an id, opens that user's. Never fails:
    // an id that cannot be a folder name, or a file that is not a database (or whose
    // sessions cannot be read), opens nothing and is reported in status() and the log;
    // such a file, its "-wal" and "-shm" are left exactly as they are. Nothing is written
    // into an existing file before all its pages have been read (pagesCheckedAsync), except
    // SQLite's own rollback of an unfinished transaction's journal, and the saves of a store
    // about to close (prepareToClose), which go into its write-ahead log only. A database that
    // can be read but not written (a read-only folder) opens for reading.
    //
    // The closing and the opening run on the workers, behind what was posted before; reads and
    // writes posted after the call run after them. The call itself only posts: the GUI thread
    // waits for no file. status() tells the outcome once switchUserAsync() has returned it (or
    // after any read or write posted since has ended); it says noUser until then.
    QCoro::Task<OpenStatus> switchUserAsync(std::optional<QString> userID);
    // The same, waiting until the switch is done (and, for a new database, its schema made).
    void switchUser(const std::optional<QString>& userID);

    // The application or the user is about to leave the store (a quit, a sign-out, the display
    // gone): the page check of a long history in write-ahead-log mode still running is cut short,
    // and the saves waiting behind it, and those posted until the close, are written into its log
    // only, never folded into the file by this run. The next opening reads every page, the log's
    // with them, before it writes anything else. A file in any other mode (a copy, a restore) can
    // keep no save apart from its pages: its check runs on, and the close waits for it, up to 20 s
    // (said in the log), before the saves are written; past that they are not. GUI thread.
    void prepareToClose();

    // The status once the write worker has read every page of the database the last switch
    // opened, which it does before its first write (and before it changes anything in or beside
    // the file, such as its journal mode or schema): a database whose pages cannot all be read
    // is left as it is, and the store takes the damaged state. The reads wait for it too (on
    // the read worker). A file the store closed sound, unchanged since, is not read again: the
    // close leaves a mark beside it (soundCloseMarkPath) with what identifies the file's bytes.
    // The close it vouches for marks the file sound only when the store's own last write is still
    // what the file and its log hold (nothing else wrote into them since), and no read or write met
    // damage: a history damaged behind the store's back is read whole again at its next opening.
    // The next switch cuts the reading of a long history (8 MB and more) short, and so do
    // prepareToClose() and the store's end: nothing is folded into the file then, its log stays,
    // and the worker is free at once. A smaller file's reading is let finish (milliseconds).
    QCoro::Task<OpenStatus> pagesCheckedAsync();

    // The mark of a sound close beside the database file at `path`.
    static QString soundCloseMarkPath(const QString& databasePath);

    // For tests: while held, every page check waits at its start until it is cut short or
    // released; pageCheckWaiting() says one is waiting.
    static void holdPageChecksForTests(bool hold);
    static bool pageCheckWaitingForTests();
    // For tests: marks the closed file at `path` as closed sound, as it is now (pages gone bad
    // under a mark that still names the file, as a failing disk leaves them).
    static void markClosedSoundForTests(const QString& databasePath);

    QCoro::Task<QList<ChatSessionSummary>> loadSessionSummariesAsync();
    // Unlike the other reads, does not wait for the page check of the last switch: the list of a
    // long history shows while its pages are still being read (nothing is written meanwhile). A
    // damaged page it meets makes the store damaged as any read does; damage the check finds
    // later is the caller's to take back (pagesCheckedAsync).
    QCoro::Task<HistoryWithNewestPage> loadSessionHistoryAsync(int pageSize);
    QCoro::Task<MessagePage> loadRecentMessagePageAsync(QUuid sessionID, int pageSize);
    QCoro::Task<MessagePage> loadOlderMessagePageAsync(QUuid sessionID, int beforeSortIndex, int pageSize);
    // `keptRows`: messages whose stored rows another save writes (a reply saved as it streams):
    // inserted when missing, else left as stored but for their place in the session.
    QCoro::Task<WriteResult> saveSessionAsync(QUuid sessionID, QString title, QDateTime createdAt, QDateTime updatedAt,
                                              QList<ChatMessage> messages, QSet<QUuid> keptRows = {});
    // Writes one message's row, and nothing else of its session, when the session is stored (else
    // nothing: the session's own save writes it). `make` makes the row's values on the write
    // worker, where it may take its time (a reply of megabytes split into its reasoning and text).
    QCoro::Task<WriteResult> saveMessageRowAsync(QUuid sessionID, std::function<ChatMessage()> make);
    QCoro::Task<WriteResult> deleteSessionAsync(QUuid sessionID);

    // Looks at a database file without SQLite, which may write to a file it cannot read (a
    // checkpoint on close, or deleting the "-wal" beside an empty file): none when it may be
    // opened (also when it is missing or empty), else why not. Fills cause and detail only.
    // Beside an unfinished transaction's "-journal" the file's length is SQLite's to judge.
    // Reads the file and its log by descriptors of its own: only while no connection of this
    // process has them open, whose locks closing them would drop.
    static OpenStatus checkDatabaseFile(const QString& path);

    // What identifies a file's bytes between two looks at it: any write moves its modification or
    // change time. None when the file is missing.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString& path);

    // An id usable as a folder name: not empty, not "." or "..", and free of "/",
    // "\" and control characters.
    static bool isUsableUserID(const QString& userID);

    // The synchronous database operations, each on one connection that only the
    // calling thread uses. A null connection gives empty reads and failed writes.
    static void prepareSchema(sqlite3* db);
    // Reads the schema and every session row, as the history does: SQLite's result (SQLITE_OK
    // also when there is no sessions table yet). What a database must pass before anything
    // is written into it.
    static int readSessions(sqlite3* db);
    // Reads every page of the database, as SQLite's quick_check does: SQLITE_OK when it is
    // sound, else SQLite's code (SQLITE_CORRUPT when the check found damage, SQLITE_INTERRUPT
    // when `stop` said so or the connection was interrupted), with the check's first finding in
    // `detail`. What a database must also pass before anything is written into it: the
    // messages' pages are otherwise read only when a session opens.
    static int checkPages(sqlite3* db, QString* detail = nullptr, const std::function<bool()>& stop = {});
    static QList<ChatSessionSummary> loadSessionSummaries(sqlite3* db);
    static MessagePage loadRecentMessagePage(sqlite3* db, QUuid sessionID, int pageSize);
    static MessagePage loadOlderMessagePage(sqlite3* db, QUuid sessionID, int beforeSortIndex, int pageSize);
    static WriteResult saveSession(sqlite3* db, QUuid sessionID, const QString& title, const QDateTime& createdAt,
                                   const QDateTime& updatedAt, const QList<ChatMessage>& messages,
                                   const QSet<QUuid>& keptRows = {});
    // A row saved as its reply streams, as the last save left it: its values with the text and
    // reasoning as the row and the pieces appended to it hold them together, and the number of
    // pieces. A save whose texts only grew appends what is new as a piece (what it writes is
    // proportional to what came since); any other save writes the row whole and drops its pieces.
    // A default one (no id) knows nothing stored: the save writes the row whole.
    struct StreamedRow {
        ChatMessage stored;
        int pieces = 0;
    };
    static WriteResult saveMessageRow(sqlite3* db, QUuid sessionID, const ChatMessage& message, StreamedRow& last);
    // Writes each row that has pieces whole again, with its pieces in it, and drops the pieces: the
    // row alone then holds what a reader of its columns expects.
    static WriteResult foldStreamedPieces(sqlite3* db);
    static WriteResult deleteSession(sqlite3* db, QUuid sessionID);
    static QString encodeAttachments(const QList<ChatAttachment>& attachments);
    static QList<ChatAttachment> decodeAttachments(const QString& json);

private:
    enum class Connection { read, write };
    // One switch as it goes from worker to worker.
    struct SwitchPlan;

    // The rows the statement gives, and in `rc` how its last step ended (SQLITE_DONE when all were read).
    static QList<ChatMessage> readMessages(SqliteStatement& statement, int& rc);
    static Error databaseError(sqlite3* db, const QString& fallback);
    static MessagePage readPage(sqlite3* db, SqliteStatement& statement, const QString& sessionText, int pageSize);
    // Reads a page on the read worker (none once the store is closing or its pages cannot be
    // read); a read error found then is taken as the store's.
    QCoro::Task<MessagePage> readMessagePageAsync(std::function<MessagePage(sqlite3*)> read);
    // Writes on the write worker, naming the store when it is not open; the switch's page check
    // is taken once it is over.
    QCoro::Task<WriteResult> writeSessionAsync(std::function<WriteResult(sqlite3*)> write);
    // One write on the write worker, once the store is known not to be going away: refused or
    // cancelled as the connection's state says, and noted as the store's own.
    WriteResult writeOnWorker(const std::function<WriteResult(sqlite3*)>& write);
    // Write worker, before the connection closes: the rows saved as their replies streamed are
    // written whole, so that the file holds every row whole for any reader, older versions too.
    void foldStreamedRows();

    // Posts the switch's steps to the workers: the close (write, then read connection), the files
    // (read worker), the opening (write, then read connection) and the page check (write worker).
    std::shared_ptr<SwitchPlan> startSwitch(const std::optional<QString>& userID);
    // The switch's steps on the read worker: the user's folder and file, looked at before SQLite
    // opens it; and the read connection after the write connection, with what both came to.
    void prepareFiles(SwitchPlan& plan);
    void finishOpening(SwitchPlan& plan);
    // Takes the outcome of the last switch's opening as the store's status, once it is there.
    // GUI thread.
    void takeOpening() const;
    // A page that could not be read while the store was open: the store takes the damaged
    // state, and stops reading and writing the file. GUI thread, with the switch the read began in.
    void takeReadError(int code, quint64 switchNumber);
    // Takes a failure found on a worker as the store's status, unless a later switch came
    // between or the store already failed. GUI thread.
    void takeFailure(const OpenStatus& failure, quint64 switchNumber);
    // The status of the switch's page check, once it is over: the store's own after takeFailure.
    void takeFinishedCheck(quint64 switchNumber);
    // A save or delete that met damage: the store takes the damaged state as after a read, and the
    // error names that cause. GUI thread.
    WriteResult takeWriteResult(WriteResult result, quint64 switchNumber);
    // Interrupts the running page check when it reads a long history of a switch before
    // m_cutShortBefore, or when `always`. GUI thread.
    void stopPageCheck(bool always);

    // Run only on the queue that owns the connection.
    void closeWriteConnection();
    void closeReadConnection();
    OpenStatus openWriteConnection(const QString& path);
    // Opens the connection to the file at `path`. Until the pages are checked, nothing is
    // created beside the file either: a database in write-ahead-log mode without its log is
    // then read as a file that does not change, and opened again once the check has passed.
    OpenStatus openConnection(Connection which, const QString& path, bool pagesChecked);
    // The write worker's check of every page before its first write (pagesCheckedAsync): an
    // open status when it passed, else the damaged one. Without `readEveryPage` (a file closed
    // sound and unchanged since) only what follows a passed check is done. A long history's
    // check is cut short by a later switch or prepareToClose().
    OpenStatus checkPagesBeforeWriting(const QString& path, bool readEveryPage, quint64 switchNumber, bool longHistory);
    // After a check cut short: whether the write connection may take a save into the database's
    // write-ahead log only (the file stays as it is until a later check), opening it for that
    // when it was reading the file as one that does not change.
    bool writesIntoTheLogOnly();
    // The store's own last write as the file and its log then stood; what a close vouches with.
    // Not taken after another writer's change: the store vouches for nothing from then on.
    void noteOwnWrite();
    bool onlyOwnWritesSince() const;

    void makePrivateUserFolder(const QString& userFolder);
    void copyLegacyDatabaseIfNeeded(const QString& databasePath);
    static void makePrivateDatabaseFiles(const QString& databasePath);

    const QString m_baseDirectory;
    SettingsStore& m_settings;
    quint64 m_switchNumber = 0;  // counts switchUser() calls; GUI thread

    // The last switch's opening, and its page check with its result; GUI thread (the read jobs
    // get copies of the check). The status is the opening's once a look at it finds it there.
    QFuture<OpenStatus> m_opening;
    mutable bool m_openingTaken = true;
    mutable OpenStatus m_status;
    QFuture<OpenStatus> m_pagesCheck;
    // Expires when the store goes away: what is awaited then touches the store no more.
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);

    // Touched only on the queues that own them.
    sqlite3* m_readDB = nullptr;
    sqlite3* m_writeDB = nullptr;
    // Workers, one after the other along a switch: the file the connections are open on, and what
    // opening it came to (what a write that finds no database names).
    QString m_openPath;
    OpenStatus m_opened;
    // Read worker: the switch whose read connection is open (0: none). What the write worker posts
    // there for a switch applies only while it is still that one.
    quint64 m_readSwitch = 0;
    // Write worker, and the read worker during a switch: the connections read the file as one
    // that does not change until the check has passed.
    bool m_untouchedUntilChecked = false;
    // Write worker: why the database must not be written, once its check failed.
    std::optional<OpenStatus> m_writeRefusal;
    // Write worker: the check passed (or was not needed) and the file may be written; cleared when
    // damage is met. What a close needs to mark the file sound.
    bool m_writable = false;
    // Write worker: the check was cut short; saves go into the write-ahead log only until the
    // connection closes (or are cancelled where that cannot be).
    bool m_checkCutShort = false;
    // Write worker: the file and its log as the store's own last write left them.
    std::optional<FileStamp> m_ownFileStamp;
    std::optional<FileStamp> m_ownLogStamp;
    // Write worker: the rows saved as their replies stream, as their last saves left them.
    QHash<QUuid, StreamedRow> m_streamedRows;
    // Set by the workers when a read or write met damage: the file is then not marked sound.
    std::atomic<bool> m_damageMet{false};

    // The connection whose pages are being checked, under m_checkMutex, with its switch and
    // whether it reads a long history, and whether every check is to stop: the GUI thread
    // interrupts it through them. A long history's check of a switch before m_cutShortBefore
    // stops too.
    std::mutex m_checkMutex;
    sqlite3* m_checkingDB = nullptr;
    quint64 m_checkingSwitch = 0;
    bool m_checkingLong = false;
    // Whether the file checked takes the saves of a close into its log (write-ahead-log mode): only
    // then does a close to come cut its check short at once.
    bool m_checkingIntoLog = false;
    std::atomic<bool> m_stopCheck{false};
    std::atomic<quint64> m_cutShortBefore{0};

    // Set when the store starts going away; work still queued then gives empty
    // results and cancelled writes.
    std::atomic<bool> m_closing{false};
    std::unique_ptr<SerialQueue> m_readQueue;
    std::unique_ptr<SerialQueue> m_writeQueue;
};

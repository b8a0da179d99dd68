// The store's life: its workers, the switch from user to user, the opening of a user's database,
// and the reads.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreFiles.h"
#include "chat/SerialQueue.h"
#include "platform/core/AppIdentity.h"
#include "platform/core/AppLog.h"
#include "platform/core/AppPaths.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/SettingsStore.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <latch>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ChatSessionStoreFiles;

namespace {

const QString kLegacyMigratedKey = QStringLiteral("zumvel.legacy_db_migrated.v1");
const QString kDatabaseFileName = QStringLiteral("chat_sessions.sqlite3");
// A database this large (with its log) takes long enough to read whole that a switch or the end
// cuts its page check short; a smaller one's check ends within milliseconds, and the switch lets
// it finish so that the close can fold the log into a file known sound.
constexpr qint64 kCheckCutShortBytes = 8 * 1024 * 1024;

using OpenStatus = ChatSessionStore::OpenStatus;
using FileStamp = ChatSessionStore::FileStamp;

// SQLite reads a database in write-ahead-log mode through the "-shm" beside it, which it
// cannot create in a folder that cannot be written.
bool isWritableInPlace(const QString& databasePath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(databasePath).absolutePath());
    const QByteArray file = QFile::encodeName(databasePath);
    // access() answers for root too: a read-only mount or an immutable file refuses it.
    return ::access(folder.constData(), W_OK) == 0 && ::access(file.constData(), W_OK) == 0;
}

// Waits, on the read worker, for the write worker's check of every page after a switch: whether
// the database may be read (the check passed, or there was none).
bool pagesReadable(QFuture<OpenStatus> check) {
    check.waitForFinished();
    return check.resultCount() == 0 || check.result().state != OpenStatus::State::openFailed;
}

// The first read of a database that a clean end left in write-ahead-log mode, without a log:
// SQLite would create a "-wal" and "-shm" beside it to read it, so it is read as a file that
// does not change, which creates nothing. SQLite's code of that read, or SQLITE_OK when the
// file is not such a database, could not be looked at this way, or changed while it was read
// (another process may have opened it): the ordinary opening then reads it again.
int readUntouched(const QString& path) {
    if (!readingCreatesTheLog(path))
        return SQLITE_OK;
    const std::optional<FileStamp> before = ChatSessionStore::stampOf(path);
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1";
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = ChatSessionStore::readSessions(db);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close(db);
    const bool unchanged = before && ChatSessionStore::stampOf(path) == before &&
                           !QFile::exists(path + QStringLiteral("-wal")) && !hasUnfinishedJournal(path);
    return isDamage(rc) && unchanged ? code : SQLITE_OK;
}

}  // namespace

ChatSessionStore::ChatSessionStore(const QString& baseDirectory, SettingsStore& settings)
    : m_baseDirectory(baseDirectory), m_settings(settings) {
    const QString label = AppIdentity::bundleIdentifier();
    m_readQueue =
        std::make_unique<SerialQueue>(label + QStringLiteral(".chat-session-store.read"), QThread::HighPriority);
    m_writeQueue =
        std::make_unique<SerialQueue>(label + QStringLiteral(".chat-session-store.write"), QThread::LowPriority);
    PrivateFiles::makeMissingFolders(m_baseDirectory);
}

ChatSessionStore::~ChatSessionStore() {
    m_closing = true;
    m_lifetime.reset();
    stopPageCheck(true);
    // Joining the queues runs what is still posted (as cancelled work); after
    // that no other thread touches the connections. The writes go first: a page check there
    // posts its end to the reads, which may wait for it.
    m_writeQueue.reset();
    m_readQueue.reset();
    foldStreamedRows();
    const bool sound =
        m_writeDB && m_writable && !m_damageMet && m_opened.state == OpenStatus::State::open && onlyOwnWritesSince();
    if (!sound)
        closeWithoutCheckpoint(m_writeDB);
    closeWriteConnection();
    if (!sound)
        closeWithoutCheckpoint(m_readDB);
    closeReadConnection();
    if (sound)
        markClosedSound(m_openPath);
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

struct ChatSessionStore::SwitchPlan {
    quint64 number = 0;
    std::optional<QString> userID;
    // The close: whether the store vouched for the file it closed.
    bool closedSound = false;
    // The user's database, once its folder is made; what the opening came to, set along the way.
    QString path;
    OpenStatus status;
    OpenStatus writeStatus;
    bool opening = false;            // there is a file to open
    bool closedSoundBefore = false;  // the store closed it sound, untouched since: no page to read
    bool fresh = false;              // new or empty: no page to read either
    // Each step waits for the one before it on the other worker.
    std::latch writeClosed{1};
    std::latch readClosed{1};
    std::latch writeOpened{1};
    std::latch readOpened{1};
    QPromise<OpenStatus> opened;
    QPromise<OpenStatus> checked;
};

std::shared_ptr<ChatSessionStore::SwitchPlan> ChatSessionStore::startSwitch(const std::optional<QString>& userID) {
    auto plan = std::make_shared<SwitchPlan>();
    plan->number = ++m_switchNumber;
    plan->userID = userID;
    // The page check of a long history still running for an earlier switch is cut short: the
    // file closes next.
    m_cutShortBefore = plan->number;
    stopPageCheck(false);
    m_status = OpenStatus{};
    plan->opened.start();
    plan->checked.start();
    m_opening = plan->opened.future();
    m_openingTaken = false;
    m_pagesCheck = plan->checked.future();

    m_writeQueue->post([this, plan] {
        foldStreamedRows();
        // Vouched for: written by nobody but this store since it knew the file sound.
        plan->closedSound = m_writeDB && m_writable && !m_damageMet && onlyOwnWritesSince();
        if (!plan->closedSound)
            closeWithoutCheckpoint(m_writeDB);
        closeWriteConnection();
        plan->writeClosed.count_down();
    });
    m_readQueue->post([this, plan] {
        plan->writeClosed.wait();
        // A file not known sound gets no checkpoint from the read connection either: its log stays
        // for the next opening, which reads every page first.
        if (!plan->closedSound)
            closeWithoutCheckpoint(m_readDB);
        closeReadConnection();
        m_readSwitch = 0;
        if (plan->closedSound && !m_damageMet && m_opened.state == OpenStatus::State::open)
            markClosedSound(m_openPath);
        m_damageMet = false;
        m_openPath.clear();
        m_opened = OpenStatus{};
        if (plan->userID && !m_closing)
            prepareFiles(*plan);
        plan->readClosed.count_down();
    });
    m_writeQueue->post([this, plan] {
        plan->readClosed.wait();
        if (plan->opening && !m_closing)
            plan->writeStatus = plan->closedSoundBefore ? openConnection(Connection::write, plan->path, true)
                                                        : openWriteConnection(plan->path);
        plan->writeOpened.count_down();
    });
    m_readQueue->post([this, plan] {
        plan->writeOpened.wait();
        if (plan->opening && !m_closing)
            finishOpening(*plan);
        m_readSwitch = plan->number;
        m_opened = plan->status;
        plan->opened.addResult(plan->status);
        plan->opened.finish();
        plan->readOpened.count_down();
    });
    m_writeQueue->post([this, plan] {
        plan->readOpened.wait();
        const OpenStatus::State state = plan->status.state;
        // Nothing open, nothing to check: what the awaiting side reads as "no failure found".
        if (state != OpenStatus::State::open && state != OpenStatus::State::openReadOnly)
            plan->checked.addResult(OpenStatus{});
        if (state == OpenStatus::State::open || state == OpenStatus::State::openReadOnly) {
            // Reading every page of a long history takes a while: the worker does it after the
            // switch, ahead of the first write and of the reads, and the window goes on meanwhile.
            const bool readEveryPage = !plan->closedSoundBefore && !plan->fresh;
            const qint64 bytes = readEveryPage
                                     ? qint64(stampOf(plan->path).value_or(FileStamp{}).size +
                                              stampOf(plan->path + QStringLiteral("-wal")).value_or(FileStamp{}).size)
                                     : 0;
            plan->checked.addResult(m_closing ? OpenStatus{}
                                              : checkPagesBeforeWriting(plan->path, readEveryPage, plan->number,
                                                                        bytes >= kCheckCutShortBytes));
        }
        plan->checked.finish();
    });
    return plan;
}

void ChatSessionStore::prepareFiles(SwitchPlan& plan) {
    OpenStatus& status = plan.status;
    if (!isUsableUserID(*plan.userID)) {
        status.state = OpenStatus::State::refusedUserID;
        status.message =
            QStringLiteral("user id refused (length %1): it cannot name a folder").arg(plan.userID->size());
        AppLog::warning(kTag, status.message);
        return;
    }
    const QString userFolder = m_baseDirectory + QStringLiteral("/users/") + *plan.userID;
    const QString databasePath = userFolder + QLatin1Char('/') + kDatabaseFileName;
    makePrivateUserFolder(userFolder);
    copyLegacyDatabaseIfNeeded(databasePath);
    status.path = databasePath;

    // A file that cannot be opened as it is stays as it is, with its "-wal" and "-shm": the
    // user's chats may still be in them.
    const OpenStatus file = checkDatabaseFile(databasePath);
    if (file.cause != OpenStatus::Cause::none) {
        status = file;
        status.state = OpenStatus::State::openFailed;
        status.code = file.cause == OpenStatus::Cause::notADatabase ? SQLITE_NOTADB
                      : file.cause == OpenStatus::Cause::truncated  ? SQLITE_CORRUPT
                                                                    : SQLITE_CANTOPEN;
        status.message = QStringLiteral("left the database as it is (%1): %2%3")
                             .arg(status.code)
                             .arg(QString::fromUtf8(sqlite3_errstr(status.code)),
                                  file.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(file.detail));
        status.path = databasePath;
        AppLog::error(kTag, status.message);
        return;
    }
    // A new or empty database has no pages to read: it is ready as soon as it is open. Nor has
    // one the store closed sound, untouched since.
    plan.fresh = !hasNonEmptyFile(databasePath);
    plan.closedSoundBefore = !plan.fresh && closedSoundAndUnchanged(databasePath);
    makePrivateDatabaseFiles(databasePath);
    plan.path = databasePath;
    plan.opening = true;
}

void ChatSessionStore::finishOpening(SwitchPlan& plan) {
    OpenStatus readStatus;
    // A damaged file is left alone: a read connection would create a "-wal" beside it.
    if (plan.writeStatus.cause != OpenStatus::Cause::damaged)
        readStatus = openConnection(Connection::read, plan.path, plan.closedSoundBefore);
    // What limits the store most: a connection that failed, then one that can only read.
    const auto weight = [](OpenStatus::State state) {
        return state == OpenStatus::State::openFailed ? 2 : state == OpenStatus::State::openReadOnly ? 1 : 0;
    };
    OpenStatus& status = plan.status;
    status = weight(plan.writeStatus.state) >= weight(readStatus.state) ? plan.writeStatus : readStatus;
    status.path = plan.path;
    m_openPath = plan.path;
    if (status.state == OpenStatus::State::openFailed) {
        AppLog::error(kTag, status.message);
        return;
    }
    if (status.state == OpenStatus::State::openReadOnly)
        AppLog::warning(kTag, status.message);
    // From here on the file may change: the mark of its last close no longer holds.
    if (status.state == OpenStatus::State::open)
        QFile::remove(soundCloseMarkPath(plan.path));
}

void ChatSessionStore::takeOpening() const {
    if (m_openingTaken || !m_opening.isFinished())
        return;
    m_openingTaken = true;
    if (m_opening.resultCount() > 0)
        m_status = m_opening.result();
}

ChatSessionStore::OpenStatus ChatSessionStore::status() const {
    takeOpening();
    return m_status;
}

QCoro::Task<ChatSessionStore::OpenStatus> ChatSessionStore::switchUserAsync(std::optional<QString> userID) {
    const std::shared_ptr<SwitchPlan> plan = startSwitch(userID);
    const std::weak_ptr<const bool> alive = m_lifetime;
    QFuture<OpenStatus> opened = m_opening;
    co_await opened;
    if (alive.expired())
        co_return OpenStatus{};
    takeOpening();
    // What this switch opened, even when a later one came between.
    OpenStatus status = plan->status;
    co_return status;
}

void ChatSessionStore::switchUser(const std::optional<QString>& userID) {
    const std::shared_ptr<SwitchPlan> plan = startSwitch(userID);
    m_opening.waitForFinished();
    takeOpening();
    // A new database is ready once its schema is made, which takes a moment.
    if (plan->fresh)
        m_pagesCheck.waitForFinished();
}

void ChatSessionStore::copyLegacyDatabaseIfNeeded(const QString& databasePath) {
    const QString legacyPath = m_baseDirectory + QLatin1Char('/') + kDatabaseFileName;
    if (QFile::exists(databasePath) || !QFile::exists(legacyPath) || m_settings.boolValue(kLegacyMigratedKey))
        return;
    // A copy of a file that cannot be opened could not be opened either; the older files
    // stay where they are, and the user starts with an empty database.
    const OpenStatus legacy = checkDatabaseFile(legacyPath);
    if (legacy.cause != OpenStatus::Cause::none) {
        m_settings.setValue(kLegacyMigratedKey, true);
        AppLog::warning(kTag, QStringLiteral("did not copy the older database, which cannot be opened as it is (%1)")
                                  .arg(legacy.detail.isEmpty() ? QStringLiteral("not a database") : legacy.detail));
        return;
    }
    bool copied = QFile::copy(legacyPath, databasePath);
    // An unfinished transaction's journal goes along: without it, the copy would keep that
    // transaction's half-written pages.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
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
    // A database whose check has not passed may be damaged.
    if (m_untouchedUntilChecked || m_writeRefusal || !m_writable)
        closeWithoutCheckpoint(m_writeDB);
    sqlite3_close(m_writeDB);
    m_writeDB = nullptr;
    m_untouchedUntilChecked = false;
    m_writeRefusal.reset();
    m_writable = false;
    m_checkCutShort = false;
    m_ownFileStamp.reset();
    m_ownLogStamp.reset();
    m_streamedRows.clear();
}

void ChatSessionStore::closeReadConnection() {
    sqlite3_close(m_readDB);
    m_readDB = nullptr;
}

ChatSessionStore::OpenStatus ChatSessionStore::openWriteConnection(const QString& path) {
    // The schema is prepared once every page has been read (checkPagesBeforeWriting).
    return openConnection(Connection::write, path, false);
}

ChatSessionStore::OpenStatus ChatSessionStore::openConnection(Connection which, const QString& path,
                                                              bool pagesChecked) {
    OpenStatus status;
    sqlite3*& target = which == Connection::read ? m_readDB : m_writeDB;
    const QString connectionName = which == Connection::read ? QStringLiteral("read") : QStringLiteral("write");
    const auto failed = [&](int code, const QString& detail) {
        status.state = OpenStatus::State::openFailed;
        status.code = code;
        status.detail = detail;
        // The header passed checkDatabaseFile: what SQLite cannot read behind it is damage.
        status.cause = isDamage(code) ? OpenStatus::Cause::damaged : OpenStatus::Cause::cannotOpen;
        status.message = QStringLiteral("cannot open the %1 connection (%2): %3")
                             .arg(connectionName)
                             .arg(status.code)
                             .arg(status.detail);
    };
    // The first opening reads the sessions before anything, even a "-wal" beside the file, is
    // written; a file found damaged then stays exactly as it was.
    if (which == Connection::write && !pagesChecked) {
        if (const int rc = readUntouched(path); rc != SQLITE_OK) {
            failed(rc, QString::fromUtf8(sqlite3_errstr(rc)));
            return status;
        }
    }
    sqlite3* db = nullptr;
    // Until every page has been read, a database that reading would give a "-wal" is read as a
    // file that does not change (in a folder that cannot be written, it stays read so).
    const bool untouched =
        !pagesChecked &&
        (which == Connection::write ? readingCreatesTheLog(path) && isWritableInPlace(path) : m_untouchedUntilChecked);
    if (untouched) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1";
        if (const int rc = openAndReadSessions(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, db); rc != SQLITE_OK) {
            failed(db ? sqlite3_errcode(db) : rc,
                   db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
            sqlite3_close(db);
            return status;
        }
        m_untouchedUntilChecked = true;
        target = db;
        sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
        status.state = OpenStatus::State::open;
        return status;
    }
    int rc = openAndReadSessions(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
    // SQLite opens a file it may not write for reading only.
    bool readOnly = rc == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1;
    if (rc != SQLITE_OK) {
        failed(db ? sqlite3_errcode(db) : rc,
               db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close(db);
        db = nullptr;
        // In a folder that cannot be written, a database without a log or an unfinished
        // transaction's journal beside it is whole in its file, and is read as a file that
        // does not change.
        if (!isWritableInPlace(path) && !hasWriteAheadLog(path) && !hasUnfinishedJournal(path)) {
            const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1";
            if (openAndReadSessions(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, db) == SQLITE_OK) {
                readOnly = true;
            } else {
                sqlite3_close(db);
                db = nullptr;
            }
        }
        if (!db)
            return status;
    }
    target = db;
    sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    status = OpenStatus{};
    if (readOnly) {
        status.state = OpenStatus::State::openReadOnly;
        status.cause = OpenStatus::Cause::readOnly;
        status.message = QStringLiteral("the %1 connection can only read: the database or its folder is read-only")
                             .arg(connectionName);
        return status;
    }
    status.state = OpenStatus::State::open;
    return status;
}

void ChatSessionStore::takeFailure(const OpenStatus& failure, quint64 switchNumber) {
    if (failure.state != OpenStatus::State::openFailed || switchNumber != m_switchNumber ||
        m_status.state == OpenStatus::State::openFailed || m_status.state == OpenStatus::State::noUser)
        return;
    m_status = failure;
}

void ChatSessionStore::takeReadError(int code, quint64 switchNumber) {
    takeFinishedCheck(switchNumber);
    if (code == SQLITE_OK || switchNumber != m_switchNumber || m_status.state == OpenStatus::State::openFailed ||
        m_status.state == OpenStatus::State::noUser)
        return;
    OpenStatus failure;
    failure.state = OpenStatus::State::openFailed;
    failure.code = code;
    failure.cause = isDamage(code) ? OpenStatus::Cause::damaged : OpenStatus::Cause::cannotOpen;
    failure.detail = QString::fromUtf8(sqlite3_errstr(code));
    failure.path = m_status.path;
    failure.message = QStringLiteral("stopped using the database, a page of which cannot be read (%1): %2")
                          .arg(code)
                          .arg(failure.detail);
    AppLog::error(kTag, failure.message);
    takeFailure(failure, switchNumber);
    // Writes posted from now on are refused with this cause; the file is left as it is.
    m_writeQueue->post([this, failure] {
        closeWithoutCheckpoint(m_writeDB);
        m_writeRefusal = failure;
    });
    m_readQueue->post([this] { closeWithoutCheckpoint(m_readDB); });
}

QCoro::Task<QList<ChatSessionSummary>> ChatSessionStore::loadSessionSummariesAsync() {
    auto future = m_readQueue->submit<QList<ChatSessionSummary>>([this, check = m_pagesCheck] {
        return m_closing || !pagesReadable(check) ? QList<ChatSessionSummary>{} : loadSessionSummaries(m_readDB);
    });
    const std::weak_ptr<const bool> alive = m_lifetime;
    const quint64 switchNumber = m_switchNumber;
    QList<ChatSessionSummary> summaries = co_await future;
    if (!alive.expired())
        takeFinishedCheck(switchNumber);
    co_return summaries;
}

QCoro::Task<ChatSessionStore::HistoryWithNewestPage> ChatSessionStore::loadSessionHistoryAsync(int pageSize) {
    auto future = m_readQueue->submit<HistoryWithNewestPage>([this, pageSize] {
        HistoryWithNewestPage read;
        if (m_closing || !m_readDB)
            return read;
        read.summaries = loadSessionSummaries(m_readDB);
        // The first of the latest: where a stable sort by update time, newest first, puts it.
        const auto newest = std::max_element(
            read.summaries.cbegin(), read.summaries.cend(),
            [](const ChatSessionSummary& a, const ChatSessionSummary& b) { return a.updatedAt < b.updatedAt; });
        if (newest != read.summaries.cend()) {
            read.newestSessionID = newest->id;
            read.newestPage = loadRecentMessagePage(m_readDB, newest->id, pageSize);
            if (isDamage(read.newestPage.readError))
                m_damageMet = true;
        }
        return read;
    });
    const std::weak_ptr<const bool> alive = m_lifetime;
    const quint64 switchNumber = m_switchNumber;
    HistoryWithNewestPage read = co_await future;
    if (!alive.expired())
        takeReadError(read.newestPage.readError, switchNumber);
    co_return read;
}

QCoro::Task<ChatSessionStore::MessagePage> ChatSessionStore::loadRecentMessagePageAsync(QUuid sessionID, int pageSize) {
    return readMessagePageAsync(
        [sessionID, pageSize](sqlite3* db) { return loadRecentMessagePage(db, sessionID, pageSize); });
}

QCoro::Task<ChatSessionStore::MessagePage> ChatSessionStore::loadOlderMessagePageAsync(QUuid sessionID,
                                                                                       int beforeSortIndex,
                                                                                       int pageSize) {
    return readMessagePageAsync([sessionID, beforeSortIndex, pageSize](sqlite3* db) {
        return loadOlderMessagePage(db, sessionID, beforeSortIndex, pageSize);
    });
}

QCoro::Task<ChatSessionStore::MessagePage> ChatSessionStore::readMessagePageAsync(
    std::function<MessagePage(sqlite3*)> read) {
    auto future = m_readQueue->submit<MessagePage>([this, read = std::move(read), check = m_pagesCheck] {
        if (m_closing || !pagesReadable(check))
            return MessagePage{};
        MessagePage page = read(m_readDB);
        if (isDamage(page.readError))
            m_damageMet = true;
        return page;
    });
    const std::weak_ptr<const bool> alive = m_lifetime;
    const quint64 switchNumber = m_switchNumber;
    MessagePage page = co_await future;
    if (!alive.expired())
        takeReadError(page.readError, switchNumber);
    co_return page;
}

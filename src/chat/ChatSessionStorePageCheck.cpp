// The write worker's reading of every page of a database before its first write, and what cuts
// that reading short.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreFiles.h"
#include "chat/PageCheckCloseWait.h"
#include "chat/SerialQueue.h"
#include "chat/SqliteStatement.h"
#include "platform/core/AppLog.h"

#include <QCoro/QCoroFuture>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

using namespace ChatSessionStoreFiles;

namespace {

std::atomic<bool> g_holdPageChecks{false};
std::atomic<bool> g_pageCheckWaiting{false};

// How long a close to come lets the check of a file that takes no saves into a log run on, so that
// the saves waiting behind it are written when it ends. Beyond it the check is cut short and those
// saves are not written: a file not read whole is not written into.
constexpr std::chrono::milliseconds kCloseWaitsForCheck{20'000};
std::atomic<std::chrono::milliseconds::rep> g_closeWaitsForCheckMs{kCloseWaitsForCheck.count()};

// The write-ahead log is folded into the file once it holds this much.
constexpr qint64 kFoldLogBytes = 4 * 1024 * 1024;

}  // namespace

std::chrono::milliseconds PageCheckCloseWait::current() {
    return std::chrono::milliseconds(g_closeWaitsForCheckMs.load());
}

void PageCheckCloseWait::setForTests(std::optional<std::chrono::milliseconds> wait) {
    g_closeWaitsForCheckMs = wait.value_or(kCloseWaitsForCheck).count();
}

namespace {

QString inSeconds(std::chrono::milliseconds span) {
    return QString::number(double(span.count()) / 1000.0);
}

// While a check runs that a close must wait for: once `asked` says a close is to come, says so in
// the log and, if the check has not ended within PageCheckCloseWait::current(), calls
// `pastDeadline`.
class CloseDeadline {
public:
    CloseDeadline(bool needed, std::function<bool()> asked, std::function<void()> pastDeadline) {
        if (!needed)
            return;
        m_watch = std::thread([this, asked = std::move(asked), pastDeadline = std::move(pastDeadline)] {
            std::unique_lock lock(m_mutex);
            // A close is asked for from the GUI thread at any moment: looked for a few times a second.
            while (!m_ended && !asked())
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
            if (m_ended)
                return;
            const std::chrono::milliseconds wait = PageCheckCloseWait::current();
            AppLog::warning(kTag, QStringLiteral("the close waits up to %1 s for the reading of every page of the "
                                                 "history, which the saves waiting behind it need first: its file "
                                                 "takes no save into a log before that")
                                      .arg(inSeconds(wait)));
            if (m_changed.wait_for(lock, wait, [this] { return m_ended; }))
                return;
            AppLog::error(kTag, QStringLiteral("the reading of every page of the history did not end within %1 s; "
                                               "it is cut short, and the saves waiting behind it are not written")
                                    .arg(inSeconds(wait)));
            pastDeadline();
        });
    }
    ~CloseDeadline() {
        if (!m_watch.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_watch.join();
    }
    CloseDeadline(const CloseDeadline&) = delete;
    CloseDeadline& operator=(const CloseDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_watch;
};

}  // namespace

void ChatSessionStore::holdPageChecksForTests(bool hold) {
    g_holdPageChecks = hold;
}

bool ChatSessionStore::pageCheckWaitingForTests() {
    return g_pageCheckWaiting;
}

void ChatSessionStore::stopPageCheck(bool always) {
    const std::lock_guard lock(m_checkMutex);
    if (always)
        m_stopCheck = true;
    if (m_checkingDB && (always || (m_checkingLong && m_checkingIntoLog && m_checkingSwitch < m_cutShortBefore)))
        sqlite3_interrupt(m_checkingDB);
}

void ChatSessionStore::prepareToClose() {
    m_cutShortBefore = m_switchNumber + 1;
    stopPageCheck(false);
}

ChatSessionStore::OpenStatus ChatSessionStore::checkPagesBeforeWriting(const QString& path, bool readEveryPage,
                                                                       quint64 switchNumber, bool longHistory) {
    if (!m_writeDB)
        return {};
    QString finding;
    int rc = SQLITE_OK;
    // Asked of the connection: the file is not opened again while it holds it.
    const bool intoLog = isWriteAheadLogDatabase(m_writeDB);
    if (readEveryPage) {
        // A file in write-ahead-log mode takes the saves of a close into its log while its pages
        // wait unread; any other must be read whole before anything is written into it, so a
        // close to come lets its check run on, within the close's wait.
        std::atomic<bool> pastDeadline{false};
        const auto stopAsked = [this, switchNumber, longHistory, intoLog, &pastDeadline] {
            return m_stopCheck || (longHistory && switchNumber < m_cutShortBefore && (intoLog || pastDeadline));
        };
        {
            const std::lock_guard lock(m_checkMutex);
            m_checkingDB = m_writeDB;
            m_checkingSwitch = switchNumber;
            m_checkingLong = longHistory;
            m_checkingIntoLog = intoLog;
        }
        CloseDeadline deadline(
            longHistory && !intoLog, [this, switchNumber] { return switchNumber < m_cutShortBefore; },
            [this, &pastDeadline] {
                pastDeadline = true;
                const std::lock_guard lock(m_checkMutex);
                if (m_checkingDB)
                    sqlite3_interrupt(m_checkingDB);
            });
        const auto stop = [&stopAsked] {
            while (g_holdPageChecks && !stopAsked()) {
                g_pageCheckWaiting = true;
                QThread::msleep(2);
            }
            g_pageCheckWaiting = false;
            return stopAsked();
        };
        rc = stopAsked() ? SQLITE_INTERRUPT : checkPages(m_writeDB, &finding, stop);
        const std::lock_guard lock(m_checkMutex);
        m_checkingDB = nullptr;
    }
    // The close waited for the check, which has ended: the saves behind it are written.
    if (m_cutShortBefore > switchNumber && (rc & 0xff) != SQLITE_INTERRUPT && longHistory && !intoLog)
        AppLog::info(kTag, QStringLiteral("every page of the history was read; the saves waiting for it follow"));
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
        // Cut short by a switch, a close to come or the store's end: the file is neither found
        // sound nor damaged, and what is saved until it closes goes into its log only.
        m_checkCutShort = true;
        return {};
    }
    if (rc != SQLITE_OK) {
        OpenStatus status;
        status.state = OpenStatus::State::openFailed;
        status.code = rc;
        status.cause = isDamage(rc) ? OpenStatus::Cause::damaged : OpenStatus::Cause::cannotOpen;
        const QString words = QString::fromUtf8(sqlite3_errstr(rc));
        status.detail = finding.isEmpty() ? words : QStringLiteral("%1 (%2)").arg(words, finding);
        status.message = QStringLiteral("left the database as it is, a page of which cannot be read (%1): %2")
                             .arg(rc)
                             .arg(status.detail);
        status.path = path;
        AppLog::error(kTag, status.message);
        closeWithoutCheckpoint(m_writeDB);
        m_untouchedUntilChecked = false;
        m_writeRefusal = status;
        m_readQueue->post([this, switchNumber] {
            if (m_readSwitch == switchNumber)
                closeWithoutCheckpoint(m_readDB);
        });
        return status;
    }
    if (std::exchange(m_untouchedUntilChecked, false)) {
        // Sound: both connections are opened again on the file itself, which may now create its
        // "-wal" and "-shm".
        sqlite3_close(m_writeDB);
        m_writeDB = nullptr;
        OpenStatus reopened = openConnection(Connection::write, path, true);
        if (reopened.state == OpenStatus::State::openFailed) {
            reopened.path = path;
            AppLog::error(kTag, reopened.message);
            m_writeRefusal = reopened;
            return reopened;
        }
        m_readQueue->post([this, path, switchNumber] {
            // Unless a later switch closed it first.
            if (m_readSwitch != switchNumber)
                return;
            closeReadConnection();
            openConnection(Connection::read, path, true);
        });
    }
    // SQLite's automatic checkpoint, after every write from here on, folds the log into the file
    // once it holds kFoldLogBytes (counted in pages, whatever their size): a long reply's saves keep
    // it near that size however long the reply grows. Passive: a reader keeps the pages it reads,
    // and the log starts over once every reader has moved past it.
    if (SqliteStatement pageSize(m_writeDB, "PRAGMA page_size;"); pageSize.isValid() && pageSize.step() == SQLITE_ROW)
        sqlite3_wal_autocheckpoint(m_writeDB, std::max(1, int(kFoldLogBytes / std::max(512, pageSize.intValue(0)))));
    prepareSchema(m_writeDB);
    if (sqlite3_db_readonly(m_writeDB, "main") == 0) {
        // A log folded into the file starts over at the next write, cut back to this size.
        sqlite3_exec(m_writeDB, "PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 8388608;", nullptr, nullptr,
                     nullptr);
        m_writable = true;
        noteOwnWrite();
    }
    return {};
}

void ChatSessionStore::takeFinishedCheck(quint64 switchNumber) {
    takeOpening();
    if (m_pagesCheck.isFinished() && m_pagesCheck.resultCount() > 0)
        takeFailure(m_pagesCheck.result(), switchNumber);
}

QCoro::Task<ChatSessionStore::OpenStatus> ChatSessionStore::pagesCheckedAsync() {
    const std::weak_ptr<const bool> alive = m_lifetime;
    const quint64 switchNumber = m_switchNumber;
    if (!m_pagesCheck.isFinished()) {
        QFuture<OpenStatus> check = m_pagesCheck;
        co_await check;
        if (alive.expired())
            co_return OpenStatus{};
    }
    takeFinishedCheck(switchNumber);
    // A copy: QCoro moves from what co_return names.
    OpenStatus status = m_status;
    co_return status;
}

// The write worker's reading of every page of a database before its first write, and what cuts
// that reading short.
#include "chat/ChatSessionStore.h"

#include "chat/ChatSessionStoreFiles.h"
#include "chat/SerialQueue.h"
#include "platform/core/AppLog.h"

#include <QCoro/QCoroFuture>
#include <QThread>

#include <sqlite3.h>

using namespace ChatSessionStoreFiles;

namespace {

std::atomic<bool> g_holdPageChecks{false};
std::atomic<bool> g_pageCheckWaiting{false};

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
    if (m_checkingDB && (always || (m_checkingLong && m_checkingSwitch < m_cutShortBefore)))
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
    if (readEveryPage) {
        const auto stopAsked = [this, switchNumber, longHistory] {
            return m_stopCheck || (longHistory && switchNumber < m_cutShortBefore);
        };
        {
            const std::lock_guard lock(m_checkMutex);
            m_checkingDB = m_writeDB;
            m_checkingSwitch = switchNumber;
            m_checkingLong = longHistory;
        }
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

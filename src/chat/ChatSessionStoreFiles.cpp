// The files beside a user's database: what its header, log and journal say of it before SQLite
// opens it, and the mark of a sound close.
#include "chat/ChatSessionStoreFiles.h"

#include <QFile>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another process (a second instance) may hold the write lock for a moment.
constexpr int kBusyTimeoutMs = 5000;

using OpenStatus = ChatSessionStore::OpenStatus;
using FileStamp = ChatSessionStore::FileStamp;

OpenStatus fileProblem(OpenStatus::Cause cause, const QString& detail = {}) {
    OpenStatus status;
    status.cause = cause;
    status.detail = detail;
    return status;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

quint32 bigEndian32(const unsigned char* bytes) {
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

// Whether the write-ahead log beside the database holds pages `first` to `last` of it. A
// checkpoint cut short (the process killed) copies the log's pages into the file in page order,
// growing the file as it goes: the file is then shorter than its header says, while the log,
// whose frames still count, holds the rest. Frames belong to the log while they carry its salts.
bool logHoldsPages(const QString& databasePath, quint32 pageSize, quint32 first, quint32 last) {
    QFile log(databasePath + QStringLiteral("-wal"));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = log.read(32);
    if (header.size() < 32)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    if ((bigEndian32(bytes) & ~1u) != 0x377f0682u || bigEndian32(bytes + 8) != pageSize)
        return false;
    QSet<quint32> pages;
    for (qint64 offset = 32;; offset += 24 + qint64(pageSize)) {
        if (!log.seek(offset))
            break;
        const QByteArray frame = log.read(24);
        if (frame.size() < 24)
            break;
        const auto* frameBytes = reinterpret_cast<const unsigned char*>(frame.constData());
        if (bigEndian32(frameBytes + 8) != bigEndian32(bytes + 16) ||
            bigEndian32(frameBytes + 12) != bigEndian32(bytes + 20))
            break;
        pages.insert(bigEndian32(frameBytes));
    }
    for (quint32 page = first; page <= last; ++page) {
        if (!pages.contains(page))
            return false;
    }
    return true;
}

// What the mark of a sound close says of the file: the stamp of its bytes as the close left them.
QByteArray soundCloseMark(const FileStamp& stamp) {
    return QByteArrayLiteral("closed sound ") + QByteArray::number(quint64(stamp.inode)) + ' ' +
           QByteArray::number(qint64(stamp.size)) + ' ' + QByteArray::number(stamp.modifiedNs) + ' ' +
           QByteArray::number(stamp.changedNs) + '\n';
}

}  // namespace

namespace ChatSessionStoreFiles {

bool hasNonEmptyFile(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size > 0;
}

bool hasWriteAheadLog(const QString& databasePath) {
    return hasNonEmptyFile(databasePath + QStringLiteral("-wal"));
}

bool hasUnfinishedJournal(const QString& databasePath) {
    return hasNonEmptyFile(databasePath + QStringLiteral("-journal"));
}

bool isDamage(int code) {
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

void closeWithoutCheckpoint(sqlite3*& db) {
    if (db)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    db = nullptr;
}

int openAndReadSessions(const QByteArray& name, int flags, sqlite3*& db) {
    int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = ChatSessionStore::readSessions(db);
    if (rc == SQLITE_OK)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return rc;
}

bool isWriteAheadLogDatabase(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

bool isWriteAheadLogDatabase(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return false;
    unsigned char header[20] = {};
    return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK && header[18] == 2 && header[19] == 2;
}

bool readingCreatesTheLog(const QString& path) {
    return isWriteAheadLogDatabase(path) && !hasWriteAheadLog(path) && !hasUnfinishedJournal(path);
}

bool closedSoundAndUnchanged(const QString& path) {
    if (hasWriteAheadLog(path) || hasUnfinishedJournal(path))
        return false;
    QFile mark(ChatSessionStore::soundCloseMarkPath(path));
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    const std::optional<FileStamp> stamp = ChatSessionStore::stampOf(path);
    return stamp && mark.read(256) == soundCloseMark(*stamp);
}

void markClosedSound(const QString& path) {
    if (hasWriteAheadLog(path) || hasUnfinishedJournal(path))
        return;
    const std::optional<FileStamp> stamp = ChatSessionStore::stampOf(path);
    if (!stamp)
        return;
    const QByteArray text = soundCloseMark(*stamp);
    const QByteArray name = QFile::encodeName(ChatSessionStore::soundCloseMarkPath(path));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // A mark cut short names no stamp, and the next opening reads every page.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (!written)
        ::unlink(name.constData());
}

}  // namespace ChatSessionStoreFiles

using namespace ChatSessionStoreFiles;

QString ChatSessionStore::soundCloseMarkPath(const QString& databasePath) {
    return databasePath + QStringLiteral(".closed-sound");
}

std::optional<ChatSessionStore::FileStamp> ChatSessionStore::stampOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

void ChatSessionStore::markClosedSoundForTests(const QString& databasePath) {
    markClosedSound(databasePath);
}

OpenStatus ChatSessionStore::checkDatabaseFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return errno == ENOENT ? OpenStatus{} : fileProblem(OpenStatus::Cause::cannotOpen, systemError(errno));
    if (S_ISDIR(info.st_mode))
        return fileProblem(OpenStatus::Cause::notAFile, QStringLiteral("a folder"));
    if (!S_ISREG(info.st_mode))
        return fileProblem(OpenStatus::Cause::notAFile, QStringLiteral("not a regular file"));
    if (info.st_size == 0) {
        // An empty file is a new database, but SQLite deletes a log beside an empty file:
        // the file lost what the log's changes build on.
        if (hasWriteAheadLog(path))
            return fileProblem(OpenStatus::Cause::truncated, QStringLiteral("empty, beside a write-ahead log"));
        return {};
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fileProblem(OpenStatus::Cause::cannotOpen, systemError(errno));
    // The first 100 bytes are the database header.
    unsigned char header[100] = {};
    ssize_t read = 0;
    int readError = 0;
    while (read < ssize_t(sizeof header)) {
        const ssize_t n = ::pread(fd, header + read, sizeof header - read, read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        read += n;
    }
    ::close(fd);
    if (readError != 0)
        return fileProblem(OpenStatus::Cause::cannotOpen, systemError(readError));
    static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
    if (std::memcmp(header, kMagic, std::min<size_t>(size_t(read), sizeof kMagic)) != 0)
        return fileProblem(OpenStatus::Cause::notADatabase);
    if (read < ssize_t(sizeof header))
        return fileProblem(OpenStatus::Cause::truncated, QStringLiteral("%1 bytes").arg(info.st_size));
    quint32 pageSize = quint32(header[16]) << 8 | header[17];
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return fileProblem(OpenStatus::Cause::notADatabase, QStringLiteral("page size %1").arg(pageSize));
    // SQLite writes an unfinished transaction's journal back first, which also gives the file
    // its length from before the transaction: until then the header may count pages the file
    // never received.
    if (hasUnfinishedJournal(path))
        return {};
    // The page count in the header holds when the change counter matches the number it was
    // written with; the file holds at least that many pages, and always the first.
    const quint32 pageCount = bigEndian32(header + 28);
    const bool countHolds = pageCount > 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    const qint64 needed = qint64(countHolds ? pageCount : 1) * pageSize;
    const quint32 firstMissing = quint32(info.st_size / pageSize) + 1;
    if (info.st_size < needed && !logHoldsPages(path, pageSize, firstMissing, quint32(needed / pageSize)))
        return fileProblem(OpenStatus::Cause::truncated,
                           QStringLiteral("%1 of %2 bytes").arg(info.st_size).arg(needed));
    return {};
}

#pragma once

// Session databases as a user may find them after an earlier run: sound ones with their
// write-ahead log still beside them, files that are not (or no longer) a database, and a data
// folder that cannot be written.
#include "RawDatabase.h"
#include "TestSupport.h"
#include "chat/ChatSessionStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace StoreFaults {

// Writes a database at `path` holding `checkpointed` sessions in the file itself and `logged`
// newer ones only in its "-wal", with the "-shm" beside it: what a run that ended without
// closing the database leaves. Each session holds one message; titles are "session <n>".
inline void writeEarlierRun(const QString& path, int checkpointed, int logged) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString staging = path + QStringLiteral(".staging");
    RawDatabase raw(staging);
    raw.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    ChatSessionStore::prepareSchema(raw.get());
    for (int i = 0; i < checkpointed + logged; ++i) {
        if (i == checkpointed)
            raw.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.text = QStringLiteral("question %1 ").arg(i).repeated(200);
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 60).toUTC();
        ASSERT_TRUE(ChatSessionStore::saveSession(raw.get(), QUuid::createUuid(), QStringLiteral("session %1").arg(i),
                                                  at, at, {message}));
    }
    // Copied while the connection is open, so the log is not checkpointed away.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        ASSERT_TRUE(QFile::copy(staging + suffix, path + suffix)) << (path + suffix).toStdString();
    }
}

// What a folder holds, by path below it: "folder" for folders, else the size and SHA-256 of
// the bytes.
inline QMap<QString, QString> snapshot(const QString& folder) {
    QMap<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            entries.insert(name, QStringLiteral("folder"));
            continue;
        }
        const QByteArray bytes = TestSupport::readFile(path);
        entries.insert(
            name, QStringLiteral("%1 bytes, %2")
                      .arg(bytes.size())
                      .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
    }
    return entries;
}

// Ways a database file stops being one. damagedPages: pages 3 to 18 (as far as the file goes)
// overwritten behind a sound header, in a file a clean end left without its log.
// damagedMessages and damagedMessagesRollback: only the pages of the messages table overwritten
// (the sessions stay readable), in such a file in write-ahead-log mode, and in rollback mode.
enum class Fault {
    garbage,
    truncated,
    cutInHeader,
    emptyBesideLog,
    folder,
    damagedPages,
    damagedMessages,
    damagedMessagesRollback
};

inline const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::garbage:
            return "garbage";
        case Fault::truncated:
            return "truncated";
        case Fault::cutInHeader:
            return "cutInHeader";
        case Fault::emptyBesideLog:
            return "emptyBesideLog";
        case Fault::folder:
            return "folder";
        case Fault::damagedPages:
            return "damagedPages";
        case Fault::damagedMessages:
            return "damagedMessages";
        case Fault::damagedMessagesRollback:
            return "damagedMessagesRollback";
    }
    return "";
}

// The cause the store gives for a fault.
inline ChatSessionStore::OpenStatus::Cause causeOf(Fault fault) {
    using Cause = ChatSessionStore::OpenStatus::Cause;
    switch (fault) {
        case Fault::garbage:
            return Cause::notADatabase;
        case Fault::truncated:
        case Fault::cutInHeader:
        case Fault::emptyBesideLog:
            return Cause::truncated;
        case Fault::folder:
            return Cause::notAFile;
        case Fault::damagedPages:
        case Fault::damagedMessages:
        case Fault::damagedMessagesRollback:
            return Cause::damaged;
    }
    return Cause::none;
}

// Overwrites pages 3 to 18 of the database file at `path`, as far as it goes, leaving its header.
inline void damagePages(const QString& path) {
    QByteArray bytes = TestSupport::readFile(path);
    const int pageSize = (quint8(bytes.at(16)) << 8 | quint8(bytes.at(17))) == 1
                             ? 65536
                             : (quint8(bytes.at(16)) << 8 | quint8(bytes.at(17)));
    ASSERT_GE(bytes.size(), 3 * pageSize) << "no pages to damage";
    for (qsizetype offset = 2 * pageSize; offset < std::min<qsizetype>(bytes.size(), 18 * pageSize); ++offset)
        bytes[offset] = char((offset * 7919 + 13) % 251);
    TestSupport::writeFile(path, bytes);
}

// Overwrites every page of a table (its b-tree and overflow pages, as SQLite's dbstat lists them)
// in the database file at `path`, whose log holds none of them; the other tables' pages and the
// header stay as they were.
inline void damageTablePages(const QString& path, const QString& table) {
    // The look at the pages may leave a "-wal" and "-shm" that were not there before.
    QStringList made;
    for (const QString& side : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (!QFile::exists(side))
            made.append(side);
    QString list;
    {
        RawDatabase raw(path);
        list = raw.scalar(QStringLiteral("SELECT group_concat(pageno) FROM dbstat WHERE name = '%1'").arg(table));
    }
    for (const QString& side : made)
        QFile::remove(side);
    ASSERT_FALSE(list.isEmpty()) << "no pages of the table found";
    QByteArray bytes = TestSupport::readFile(path);
    const int pageSize = (quint8(bytes.at(16)) << 8 | quint8(bytes.at(17))) == 1
                             ? 65536
                             : (quint8(bytes.at(16)) << 8 | quint8(bytes.at(17)));
    for (const QString& number : list.split(u',')) {
        const qsizetype first = (number.toLongLong() - 1) * pageSize;
        ASSERT_GT(first, 0) << "the first page holds the header";
        ASSERT_LE(first + pageSize, bytes.size());
        for (qsizetype offset = first; offset < first + pageSize; ++offset)
            bytes[offset] = char((offset * 7919 + 13) % 251);
    }
    TestSupport::writeFile(path, bytes);
}

// Overwrites every page of the messages table; the sessions' pages stay readable.
inline void damageMessagePages(const QString& path) {
    damageTablePages(path, QStringLiteral("messages"));
}

// Replaces the database file at `path` (written by writeEarlierRun) by the fault; its "-wal"
// and "-shm" stay, but for damaged pages, whose file a clean end left on its own.
inline void inject(Fault fault, const QString& path) {
    QByteArray bytes = TestSupport::readFile(path);
    ASSERT_GT(bytes.size(), 3 * 4096) << "the earlier run needs pages to cut";
    switch (fault) {
        case Fault::garbage:
            bytes.clear();
            for (int i = 0; i < 8192; ++i)
                bytes.append(static_cast<char>((i * 7919 + 13) % 251));
            break;
        case Fault::truncated:
            bytes.truncate(bytes.size() / 2);
            break;
        case Fault::cutInHeader:
            bytes.truncate(50);
            break;
        case Fault::emptyBesideLog:
            bytes.clear();
            break;
        case Fault::folder:
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QDir().mkpath(path));
            return;
        case Fault::damagedPages: {
            // The log folded into the file, as a clean end does it, and then the damage.
            RawDatabase(path).exec("PRAGMA wal_checkpoint(TRUNCATE);");
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            damagePages(path);
            return;
        }
        case Fault::damagedMessages:
        case Fault::damagedMessagesRollback: {
            {
                RawDatabase raw(path);
                raw.exec("PRAGMA wal_checkpoint(TRUNCATE);");
                if (fault == Fault::damagedMessagesRollback)
                    raw.exec("PRAGMA journal_mode = DELETE;");
            }
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            ASSERT_EQ(TestSupport::readFile(path).at(18), fault == Fault::damagedMessages ? 2 : 1);
            damageMessagePages(path);
            return;
        }
    }
    TestSupport::writeFile(path, bytes);
}

// A user's database at `path` as an earlier run left it (writeEarlierRun: 14 sessions, the
// newest 4 only in its log), then spoilt by the fault if there is one; nothing else in its folder.
inline void prepareUserDatabase(const QString& path, std::optional<Fault> fault) {
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    writeEarlierRun(path, 10, 4);
    for (const char* suffix : {".staging", ".staging-wal", ".staging-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (fault)
        inject(*fault, path);
}

// Makes the database at `path` (written by writeEarlierRun) look like a checkpoint that was cut
// short: the newest page 1 of its log, whose header counts the pages the log added, is copied
// into the file, which keeps its old length. The log still holds the missing pages. Returns
// the page count the file's header now gives, and the pages the file holds.
inline std::pair<quint32, quint32> cutCheckpointShort(const QString& path) {
    const QByteArray log = TestSupport::readFile(path + QStringLiteral("-wal"));
    const auto be32 = [](const char* p) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    const quint32 pageSize = be32(log.constData() + 8);
    QByteArray newestFirstPage;
    for (qint64 offset = 32; offset + 24 + qint64(pageSize) <= log.size(); offset += 24 + qint64(pageSize)) {
        if (be32(log.constData() + offset + 8) != be32(log.constData() + 16))
            break;
        if (be32(log.constData() + offset) == 1)
            newestFirstPage = log.mid(offset + 24, pageSize);
    }
    QByteArray file = TestSupport::readFile(path);
    if (newestFirstPage.size() != qsizetype(pageSize))
        return {0, 0};
    file.replace(0, pageSize, newestFirstPage);
    TestSupport::writeFile(path, file);
    return {be32(newestFirstPage.constData() + 28), quint32(file.size() / pageSize)};
}

// Makes a folder read-only for every process, root included (the tests run as root, whom file
// modes do not stop), while it lives: a read-only bind mount of the folder onto itself where
// the process may mount, else the immutable attribute on the folder and everything below it,
// else (not root) taking every write permission. reason() says why none of them took.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        if (::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = true;
            if (::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                m_reason = QStringLiteral("remount read-only: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            m_reason = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            for (const QByteArray& path : tree()) {
                if (!setImmutable(path, true)) {
                    m_reason +=
                        QStringLiteral("; immutable attribute: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                    break;
                }
                m_immutable.append(path);
            }
            if (::geteuid() != 0) {
                for (const QByteArray& path : tree())
                    if (::chmod(path.constData(), QFileInfo(QFile::decodeName(path)).isDir() ? 0500 : 0400) == 0)
                        m_modes.append(path);
            }
        }
        const QByteArray probe = m_folder + "/.write-probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        m_readOnly = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
        }
    }
    ~ReadOnlyFolder() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        for (const QByteArray& path : m_immutable)
            setImmutable(path, false);
        for (const QByteArray& path : m_modes)
            ::chmod(path.constData(), QFileInfo(QFile::decodeName(path)).isDir() ? 0700 : 0600);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_readOnly; }
    QString reason() const {
        return QStringLiteral("cannot make a folder read-only for this process (%1)").arg(m_reason);
    }

private:
    QList<QByteArray> tree() const {
        QList<QByteArray> paths{m_folder};
        QDirIterator it(QFile::decodeName(m_folder), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(QFile::encodeName(it.next()));
        return paths;
    }
    static bool setImmutable(const QByteArray& path, bool on) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }

    QByteArray m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
    QList<QByteArray> m_immutable;
    QList<QByteArray> m_modes;
    QString m_reason;
};

}  // namespace StoreFaults

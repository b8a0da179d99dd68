#pragma once

#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Writes that fail until the test lets them succeed again, in one of two ways:
//  - fileSizeLimit: no file of this process may grow past 0 bytes (RLIMIT_FSIZE), and SIGXFSZ
//    is ignored meanwhile, so that such a write fails with EFBIG instead of ending the process.
//    Works for every user; every file the process writes is refused while it lasts.
//  - fullFilesystem: the folder lies on a small tmpfs of its own, which a filler file fills up,
//    so that SQLite meets ENOSPC ("database or disk is full"). Root mounts it where it runs; any
//    other user in a user and mount namespace of the test process's own (see enterOwnMounts()).
class WriteFault {
public:
    enum class Kind { fileSizeLimit, fullFilesystem };

    static const char* name(Kind kind) { return kind == Kind::fileSizeLimit ? "FileSizeLimit" : "FullFilesystem"; }

    // Before anything opens a file under folder. Empty when ready, else why the kind cannot run here.
    QString prepare(Kind kind, const QString& folder) {
        m_kind = kind;
        if (kind == Kind::fileSizeLimit)
            return {};
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=4m,mode=0700") != 0)
            return QStringLiteral("mount failed: %1 (%2)")
                .arg(QString::fromLocal8Bit(strerror(errno)),
                     ::geteuid() == 0 ? QStringLiteral("as root")
                                      : QStringLiteral("a user other than root mounts in a namespace of its own, "
                                                       "entered when the program runs full-file-system cases "
                                                       "only: ") +
                                            ownMountsProblem());
        m_mountPoint = folder;
        return {};
    }

    void fail() {
        if (m_kind == Kind::fileSizeLimit) {
            m_limit.emplace(0);
            return;
        }
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The last pages a partial block left free.
        const QByteArray page(4096, 'x');
        while (filler.write(page) == page.size() && filler.flush()) {
        }
    }

    void heal() {
        m_limit.reset();
        if (!m_mountPoint.isEmpty())
            QFile::remove(fillerPath());
    }

    ~WriteFault() {
        heal();
        // Lazily: the store's files may still be open; the space goes with the last of them.
        if (!m_mountPoint.isEmpty())
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }

    // A user other than root may mount a tmpfs in a mount namespace of a user namespace of its
    // own. A test program whose cases to run all have a full file system (as CTest runs each case
    // in a process of its own) enters both here, first in its main(): the kernel lets only a
    // process with one thread enter a user namespace. It stays there for the rest of its life with
    // its user and group ids (so its bus, display and files are as before); its mounts are seen by
    // it and the programs it starts, and go with them.
    static void enterOwnMounts() {
        if (::geteuid() == 0)
            return;
        const std::string filter = GTEST_FLAG_GET(filter);
        const std::string suffix = std::string("/") + name(Kind::fullFilesystem);
        size_t from = 0;
        for (size_t end = 0; end != std::string::npos; from = end + 1) {
            end = filter.find(':', from);
            const std::string pattern = filter.substr(from, end == std::string::npos ? end : end - from);
            if (pattern.size() < suffix.size() ||
                pattern.compare(pattern.size() - suffix.size(), suffix.size(), suffix) != 0)
                return;
        }
        const QByteArray uid = QByteArray::number(::geteuid());
        const QByteArray gid = QByteArray::number(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            ownMountsProblem() = QStringLiteral("no user namespace: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        const auto write = [](const char* path, const QByteArray& text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", uid + ' ' + uid + " 1") ||
            !write("/proc/self/gid_map", gid + ' ' + gid + " 1"))
            ownMountsProblem() =
                QStringLiteral("cannot map the user into its namespace: ") + QString::fromLocal8Bit(strerror(errno));
        else
            ownMountsProblem() = QStringLiteral("the namespace was entered");
    }

private:
    static QString& ownMountsProblem() {
        static QString problem = QStringLiteral("not entered, as other cases were to run too");
        return problem;
    }

    QString fillerPath() const { return m_mountPoint + QStringLiteral("/filler"); }

    Kind m_kind = Kind::fileSizeLimit;
    QString m_mountPoint;
    std::optional<FileSizeLimit> m_limit;
};

inline void PrintTo(WriteFault::Kind kind, std::ostream* out) {
    *out << WriteFault::name(kind);
}

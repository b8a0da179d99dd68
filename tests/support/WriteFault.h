#pragma once

#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include <sys/mount.h>
#include <unistd.h>

// Writes that fail until the test lets them succeed again, in one of two ways:
//  - fileSizeLimit: no file of this process may grow past 0 bytes (RLIMIT_FSIZE), and SIGXFSZ
//    is ignored meanwhile, so that such a write fails with EFBIG instead of ending the process.
//    Works for every user; every file the process writes is refused while it lasts.
//  - fullFilesystem: the folder lies on a small tmpfs of its own, which a filler file fills up,
//    so that SQLite meets ENOSPC ("database or disk is full"). The mount needs root.
class WriteFault {
public:
    enum class Kind { fileSizeLimit, fullFilesystem };

    static const char* name(Kind kind) { return kind == Kind::fileSizeLimit ? "FileSizeLimit" : "FullFilesystem"; }

    // Before anything opens a file under folder. Empty when ready, else why the kind cannot run here.
    QString prepare(Kind kind, const QString& folder) {
        m_kind = kind;
        if (kind == Kind::fileSizeLimit)
            return {};
        if (::geteuid() != 0)
            return QStringLiteral("mounting a small tmpfs needs root");
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=4m,mode=0700") != 0)
            return QStringLiteral("mount failed: ") + QString::fromLocal8Bit(strerror(errno));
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

private:
    QString fillerPath() const { return m_mountPoint + QStringLiteral("/filler"); }

    Kind m_kind = Kind::fileSizeLimit;
    QString m_mountPoint;
    std::optional<FileSizeLimit> m_limit;
};

inline void PrintTo(WriteFault::Kind kind, std::ostream* out) {
    *out << WriteFault::name(kind);
}

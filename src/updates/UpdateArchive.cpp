#include "updates/UpdateArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateArchive {

bool verifySignature(const QString& archivePath, const QByteArray& signature, const QByteArray& publicKey) {
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // Releases carry a plain Ed25519 signature of the whole file, which is checked over one
    // contiguous message. The archive is mapped rather than read: mapped pages belong to the
    // page cache, which drops them as needed, so a large archive costs no memory of ours.
    const int fd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<size_t>(info.st_size);
    static const unsigned char empty = 0;
    const unsigned char* message = &empty;
    void* mapped = MAP_FAILED;
    if (size > 0) {
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        message = static_cast<const unsigned char*>(mapped);
    }
    ::close(fd);  // the mapping keeps the file
    const bool valid = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                                   message, static_cast<unsigned long long>(size),
                                                   reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
    if (mapped != MAP_FAILED)
        ::munmap(mapped, size);
    return valid;
}

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

ArchivePtr openReader(const QString& path) {
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        return ArchivePtr(nullptr, archive_read_free);
    return reader;
}

QString entryPath(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
}

// The member's components with "." and empty pieces dropped; nothing when the path is
// absolute or climbs with "..".
std::optional<QStringList> memberComponents(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/'))
        return std::nullopt;
    QStringList components;
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u"..")
            return std::nullopt;
        if (piece != u".")
            components.append(piece);
    }
    return components;
}

// Whether a relative link target, read from the member's own folder, stays inside the root.
bool linkStaysInside(const QStringList& memberComponents, const QString& target) {
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    qsizetype depth = memberComponents.size() - 1;  // the folder holding the link
    for (const QString& piece : target.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u"..")
            --depth;
        else if (piece != u".")
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

QString checkMember(archive_entry* entry) {
    const QString path = entryPath(entry);
    const std::optional<QStringList> components = memberComponents(path);
    if (!components)
        return QStringLiteral("member path leaves the folder: %1").arg(path);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (!memberComponents(QString::fromUtf8(hardlink)))
            return QStringLiteral("hard link leaves the folder: %1").arg(path);
        return {};
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return {};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || components->isEmpty() || !linkStaysInside(*components, QString::fromUtf8(target)))
                return QStringLiteral("link leaves the folder: %1").arg(path);
            return {};
        }
        default:
            return QStringLiteral("member is neither file, folder nor link: %1").arg(path);
    }
}

bool isInside(const QString& canonicalRoot, const QString& canonicalPath) {
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + u'/');
}

}  // namespace

ExtractionResult extractSafely(const QString& archivePath, const QString& destination,
                               const std::function<void(double)>& progress, const std::atomic_bool& cancelled) {
    const qint64 archiveSize = std::max<qint64>(1, QFileInfo(archivePath).size());
    // First pass: list every member and refuse the whole archive before writing anything.
    {
        ArchivePtr reader = openReader(archivePath);
        if (!reader)
            return {false, QStringLiteral("not a readable archive")};
        archive_entry* entry = nullptr;
        int status = ARCHIVE_OK;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            if (cancelled)
                return {false, QStringLiteral("cancelled")};
            if (const QString problem = checkMember(entry); !problem.isEmpty())
                return {false, problem};
        }
        if (status != ARCHIVE_EOF)
            return {false, QString::fromUtf8(archive_error_string(reader.get()))};
    }

    // Second pass: write with libarchive's own guards as a second line. Members are written under
    // the folder's real path, so that the link guard looks only at links the archive made.
    const QString canonicalRoot = QFileInfo(destination).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return {false, QStringLiteral("the destination folder does not exist")};
    ArchivePtr reader = openReader(archivePath);
    if (!reader)
        return {false, QStringLiteral("not a readable archive")};
    ArchivePtr writer(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QDir root(canonicalRoot);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (cancelled)
            return {false, QStringLiteral("cancelled")};
        const QByteArray target = QFile::encodeName(root.filePath(entryPath(entry)));
        archive_entry_set_pathname(entry, target.constData());
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QByteArray linkTarget = QFile::encodeName(root.filePath(QString::fromUtf8(hardlink)));
            archive_entry_set_hardlink(entry, linkTarget.constData());
        }
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return {false, QString::fromUtf8(archive_error_string(writer.get()))};
        if (archive_entry_size(entry) > 0) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int block = ARCHIVE_OK;
            while ((block = archive_read_data_block(reader.get(), &buffer, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), buffer, size, offset) != ARCHIVE_OK)
                    return {false, QString::fromUtf8(archive_error_string(writer.get()))};
                if (cancelled)
                    return {false, QStringLiteral("cancelled")};
            }
            if (block != ARCHIVE_EOF)
                return {false, QString::fromUtf8(archive_error_string(reader.get()))};
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return {false, QString::fromUtf8(archive_error_string(writer.get()))};
        if (progress)
            progress(static_cast<double>(archive_filter_bytes(reader.get(), -1)) / static_cast<double>(archiveSize));
    }
    if (status != ARCHIVE_EOF)
        return {false, QString::fromUtf8(archive_error_string(reader.get()))};
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return {false, QString::fromUtf8(archive_error_string(writer.get()))};

    // Last: every link must end inside the folder; a dangling one cannot be confirmed and is refused.
    QDirIterator walk(destination, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        if (!info.isSymLink())
            continue;
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty() || !isInside(canonicalRoot, resolved))
            return {false, QStringLiteral("link does not end inside the folder: %1").arg(info.filePath())};
    }
    return {true, {}};
}

}  // namespace UpdateArchive

#include "updates/UpdateArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateArchive {

namespace {

constexpr size_t kPiece = 1024 * 1024;
constexpr size_t kDigestBytes = crypto_generichash_BYTES;

// Reads from `offset` through the descriptor: the bytes read, 0 at the end, -1 on an error.
ssize_t readAt(int fd, char* buffer, size_t size, qint64 offset) {
    for (;;) {
        const ssize_t read = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (read >= 0 || errno != EINTR)
            return read;
    }
}

// Whether the little-endian scalar is below the group order L, as a signature's S must be.
bool isCanonicalScalar(const unsigned char* scalar) {
    static constexpr unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    for (int i = 31; i >= 0; --i) {
        if (scalar[i] != order[i])
            return scalar[i] < order[i];
    }
    return false;
}

}  // namespace

std::optional<CheckedContent> verifySignature(int archive, const QByteArray& signature, const QByteArray& publicKey,
                                              const std::atomic_bool& cancelled,
                                              const std::function<void()>& pieceRead) {
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    struct stat info {};
    if (::fstat(archive, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto* r = reinterpret_cast<const unsigned char*>(signature.constData());
    const unsigned char* s = r + 32;
    const auto* key = reinterpret_cast<const unsigned char*>(publicKey.constData());
    // Ed25519 verification, R == [S]B - [H(R, A, M)]A, with the message fed to its hash piece by
    // piece as it is read, so that the whole message never needs to be in memory or mapped at
    // once. The equation, and S below the group order, are those of libsodium's
    // crypto_sign_verify_detached; the points are held to more. libsodium refuses an R or a key
    // that is not canonical or is of small order; crypto_core_ed25519_is_valid_point also refuses
    // one outside the prime-order subgroup (which the key's multiplication below needs anyway).
    // So a signature under a mixed-order key (one with a small-order part; libsodium takes its
    // signature when R's small-order part is -[h] times the key's) is refused here although
    // libsodium accepts it. No key generator makes such a key: no genuine signature is lost.
    // The check of R is what refuses R = identity with S = h a, as libsodium does; the equation
    // alone would take it. The multiplications also refuse a zero S or h, which nobody can aim
    // for (it takes a preimage of the hash).
    if (!isCanonicalScalar(s) || crypto_core_ed25519_is_valid_point(r) != 1 ||
        crypto_core_ed25519_is_valid_point(key) != 1)
        return std::nullopt;

    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, r, 32);
    crypto_hash_sha512_update(&hash, key, 32);
    crypto_generichash_state digest;
    crypto_generichash_init(&digest, nullptr, 0, kDigestBytes);
    QByteArray piece(static_cast<qsizetype>(kPiece), Qt::Uninitialized);
    CheckedContent content;
    for (;;) {
        // An archive may be gigabytes long; a run that ended does not wait for it.
        if (cancelled)
            return std::nullopt;
        const ssize_t read = readAt(archive, piece.data(), kPiece, content.size);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.constData());
        crypto_hash_sha512_update(&hash, bytes, static_cast<unsigned long long>(read));
        crypto_generichash_update(&digest, bytes, static_cast<unsigned long long>(read));
        content.size += read;
        if (pieceRead)
            pieceRead();
    }
    unsigned char hashed[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&hash, hashed);
    unsigned char k[crypto_core_ed25519_SCALARBYTES];
    crypto_core_ed25519_scalar_reduce(k, hashed);
    unsigned char sb[crypto_core_ed25519_BYTES];
    unsigned char ka[crypto_core_ed25519_BYTES];
    unsigned char expected[crypto_core_ed25519_BYTES];
    if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0 || crypto_scalarmult_ed25519_noclamp(ka, k, key) != 0 ||
        crypto_core_ed25519_sub(expected, sb, ka) != 0 || sodium_memcmp(expected, r, 32) != 0)
        return std::nullopt;
    content.digest.resize(kDigestBytes);
    crypto_generichash_final(&digest, reinterpret_cast<unsigned char*>(content.digest.data()), kDigestBytes);
    return content;
}

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Feeds libarchive from the descriptor at offsets of its own, adding every byte to `digest`
// when one is given.
struct Source {
    int fd = -1;
    qint64 offset = 0;
    crypto_generichash_state* digest = nullptr;
    QByteArray buffer = QByteArray(64 * 1024, Qt::Uninitialized);

    ssize_t next() {
        const ssize_t read = readAt(fd, buffer.data(), static_cast<size_t>(buffer.size()), offset);
        if (read > 0) {
            if (digest)
                crypto_generichash_update(digest, reinterpret_cast<const unsigned char*>(buffer.constData()),
                                          static_cast<unsigned long long>(read));
            offset += read;
        }
        return read;
    }
};

la_ssize_t readSource(archive* reader, void* data, const void** block) {
    auto* source = static_cast<Source*>(data);
    const ssize_t read = source->next();
    if (read < 0) {
        archive_set_error(reader, errno, "the archive could not be read");
        return -1;
    }
    *block = source->buffer.constData();
    return read;
}

ArchivePtr openReader(Source& source) {
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, readSource, nullptr) != ARCHIVE_OK)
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

ExtractionResult extractSafely(int archive, const CheckedContent& checked, const QString& destination,
                               const std::function<void(double)>& progress, const std::atomic_bool& cancelled) {
    const qint64 archiveSize = std::max<qint64>(1, checked.size);
    // First pass: list every member and refuse the whole archive before writing anything.
    {
        Source source{archive};
        ArchivePtr reader = openReader(source);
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
    // Every byte this pass reads goes into a digest that must match the check's.
    crypto_generichash_state digest;
    crypto_generichash_init(&digest, nullptr, 0, kDigestBytes);
    Source source{archive, 0, &digest};
    ArchivePtr reader = openReader(source);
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
        // Checked again: these bytes are read anew.
        if (const QString problem = checkMember(entry); !problem.isEmpty())
            return {false, problem};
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
    // What follows the archive's end is covered by the signature too.
    for (ssize_t read = 1; read > 0;) {
        read = source.next();
        if (read < 0)
            return {false, QStringLiteral("the archive could not be read to its end")};
    }
    QByteArray unpacked(static_cast<qsizetype>(kDigestBytes), Qt::Uninitialized);
    crypto_generichash_final(&digest, reinterpret_cast<unsigned char*>(unpacked.data()), kDigestBytes);
    if (source.offset != checked.size || unpacked != checked.digest)
        return {false, QStringLiteral("the archive changed after its signature was checked"), true};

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

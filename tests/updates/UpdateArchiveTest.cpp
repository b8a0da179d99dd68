#include "TestSupport.h"
#include "UpdateReleaseServer.h"
#include "updates/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sodium.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Member = TestArchive::Member;
using Type = Member::Type;
using UpdateArchive::CheckedContent;

// A file open for reading and writing as long as the object lives.
struct OpenFile {
    explicit OpenFile(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// The check of a file signed by `server`, for the extraction.
CheckedContent checkedContent(const UpdateReleaseServer& server, const QString& path) {
    const OpenFile file(path);
    const QByteArray key = QByteArray::fromBase64(server.publicKeyBase64().toLatin1());
    return UpdateArchive::verifySignature(file.fd, server.signFile(path), key).value_or(CheckedContent{});
}

UpdateArchive::ExtractionResult extract(const UpdateReleaseServer& server, const QString& path, const QString& staging,
                                        const std::function<void(double)>& progress,
                                        const std::atomic_bool& cancelled) {
    const CheckedContent checked = checkedContent(server, path);
    const OpenFile file(path);
    return UpdateArchive::extractSafely(file.fd, checked, staging, progress, cancelled);
}

struct Case {
    const char* name;
    QList<Member> members;
    bool ok;
};

TEST(UpdateArchiveTest, RefusesUnsafeMembersAndLinks) {
    const UpdateReleaseServer server;
    const Member exe{QStringLiteral("zumvel"), Type::file, "new", {}, 0755};
    const Case cases[] = {
        {"files, folders and inside links",
         {exe,
          {"lib", Type::folder},
          {"lib/a", Type::file, "a"},
          {"link", Type::symlink, {}, "lib/a"},
          {"./lib/b", Type::hardlink, {}, "lib/a"}},
         true},
        {"absolute path", {exe, {"/tmp/zumvel-archive-test", Type::file, "x"}}, false},
        {"dot-dot component", {exe, {"lib/../../x", Type::file, "x"}}, false},
        {"hard link leaving", {exe, {"h", Type::hardlink, {}, "../outside"}}, false},
        {"absolute symlink", {exe, {"etc", Type::symlink, {}, "/etc"}}, false},
        {"symlink climbing out", {exe, {"lib", Type::folder}, {"lib/up", Type::symlink, {}, "../.."}}, false},
        // Each link stays inside on paper; followed, the second climbs out through the first.
        {"symlink escaping through a link",
         {exe, {"s", Type::symlink, {}, "."}, {"t", Type::symlink, {}, "s/s/.."}},
         false},
        {"dangling symlink", {exe, {"gone", Type::symlink, {}, "missing"}}, false},
        {"file written through a link",
         {exe, {"real", Type::folder}, {"alias", Type::symlink, {}, "real"}, {"alias/f", Type::file, "x"}},
         false},
        {"fifo", {exe, {"pipe", Type::fifo}}, false},
        {"character device", {exe, {"null", Type::characterDevice}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString archive = root.filePath(QStringLiteral("a.tar.gz"));
        TestSupport::writeFile(archive, TestArchive::tarGz(c.members));
        const QString staging = root.filePath(QStringLiteral("stage/inner"));
        ASSERT_TRUE(QDir().mkpath(staging));
        std::atomic_bool cancelled = false;
        QList<double> progress;
        const UpdateArchive::ExtractionResult result = extract(
            server, archive, staging, [&](double p) { progress.append(p); }, cancelled);
        EXPECT_EQ(result.ok, c.ok) << result.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/zumvel-archive-test")));
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("outside"))));
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("x"))));
        if (c.ok) {
            EXPECT_EQ(TestSupport::readFile(staging + QStringLiteral("/link")), "a");
            EXPECT_EQ(TestSupport::readFile(staging + QStringLiteral("/lib/b")), "a");
            EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/zumvel")).isExecutable());
            ASSERT_FALSE(progress.isEmpty());
            EXPECT_NEAR(progress.last(), 1.0, 0.2);
        }
    }
}

TEST(UpdateArchiveTest, CorruptArchiveAndCancellation) {
    const UpdateReleaseServer server;
    QTemporaryDir root;
    const QString staging = root.filePath(QStringLiteral("stage"));
    QDir().mkpath(staging);
    std::atomic_bool cancelled = false;
    TestSupport::writeFile(root.filePath(QStringLiteral("junk")), QByteArray(4096, 'j'));
    EXPECT_FALSE(extract(server, root.filePath(QStringLiteral("junk")), staging, {}, cancelled).ok);
    QByteArray cut = TestArchive::tarGz({{QStringLiteral("f"), Type::file, QByteArray(100000, 'f')}});
    cut.chop(cut.size() / 2);
    TestSupport::writeFile(root.filePath(QStringLiteral("cut")), cut);
    EXPECT_FALSE(extract(server, root.filePath(QStringLiteral("cut")), staging, {}, cancelled).ok);
    TestSupport::writeFile(root.filePath(QStringLiteral("good")),
                           TestArchive::tarGz({{QStringLiteral("f"), Type::file, "f"}}));
    cancelled = true;
    EXPECT_FALSE(extract(server, root.filePath(QStringLiteral("good")), staging, {}, cancelled).ok);
}

bool verifies(const QString& path, const QByteArray& signature, const QByteArray& key) {
    const OpenFile file(path);
    return UpdateArchive::verifySignature(file.fd, signature, key).has_value();
}

TEST(UpdateArchiveTest, SignatureCoversTheWholeFile) {
    UpdateReleaseServer server;
    QTemporaryDir root;
    const QByteArray content = TestArchive::tarGz({{QStringLiteral("f"), Type::file, "f"}});
    const QString path = root.filePath(QStringLiteral("a"));
    TestSupport::writeFile(path, content);
    const QByteArray key = QByteArray::fromBase64(server.publicKeyBase64().toLatin1());
    EXPECT_TRUE(verifies(path, server.sign(content), key));
    EXPECT_FALSE(verifies(path, server.sign(content + "x"), key));
    EXPECT_FALSE(verifies(path, server.sign(content).left(63), key));
    EXPECT_FALSE(verifies(path, server.sign(content), key.left(31)));
    EXPECT_FALSE(verifies(root.filePath(QStringLiteral("missing")), server.sign(content), key));
    EXPECT_FALSE(verifies(root.path(), server.sign(content), key));
    const QString empty = root.filePath(QStringLiteral("empty"));
    TestSupport::writeFile(empty, {});
    EXPECT_TRUE(verifies(empty, server.sign({}), key));
    EXPECT_FALSE(verifies(empty, server.sign("x"), key));
}

// The check reads the archive piece by piece; its verdict is libsodium's own, across piece
// boundaries and for every kind of bad signature.
TEST(UpdateArchiveTest, PieceByPieceCheckAgreesWithLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    QByteArray key(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.data()), reinterpret_cast<unsigned char*>(secret.data()));
    QByteArray otherKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray otherSecret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherKey.data()),
                        reinterpret_cast<unsigned char*>(otherSecret.data()));
    const auto sign = [&](const QByteArray& message) {
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char*>(secret.constData()));
        return signature;
    };
    // S + L: the same point, but not the canonical scalar.
    const auto plusOrder = [](QByteArray signature) {
        static constexpr unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + order[i] + carry;
            signature[32 + i] = static_cast<char>(sum & 0xff);
            carry = sum >> 8;
        }
        return signature;
    };
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
        return bytes;
    };
    QTemporaryDir root;
    const qint64 piece = 1024 * 1024;
    for (const qint64 size : {qint64(0), qint64(1), piece - 1, piece, piece + 1, 3 * piece + 17}) {
        const QByteArray message = TestArchive::pattern(size * 7, size);
        const QString path = root.filePath(QStringLiteral("m%1").arg(size));
        TestSupport::writeFile(path, message);
        const QByteArray good = sign(message);
        const struct {
            const char* name;
            QByteArray signature;
            QByteArray key;
        } cases[] = {
            {"valid", good, key},
            {"other key", good, otherKey},
            {"R changed", flipped(good, 3), key},
            {"S changed", flipped(good, 40), key},
            {"S plus the group order", plusOrder(good), key},
            {"zero signature", QByteArray(crypto_sign_BYTES, '\0'), key},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << c.name);
            const bool expected =
                crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(c.signature.constData()),
                                            reinterpret_cast<const unsigned char*>(message.constData()),
                                            static_cast<unsigned long long>(message.size()),
                                            reinterpret_cast<const unsigned char*>(c.key.constData())) == 0;
            EXPECT_EQ(verifies(path, c.signature, c.key), expected);
            EXPECT_EQ(expected, std::string(c.name) == "valid");
        }
        if (size > 0)
            EXPECT_FALSE(verifies(path, sign(flipped(message, size / 2)), key));
    }
}

// What is unpacked is what was checked: a file cut short while it is checked fails the check
// (it is never mapped, so that is all that happens), and bytes that change after the check are
// refused by the extraction.
TEST(UpdateArchiveTest, AFileChangedUnderTheCheckOrAfterItIsRefused) {
    const UpdateReleaseServer server;
    const QByteArray key = QByteArray::fromBase64(server.publicKeyBase64().toLatin1());
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("a.tar"));
    ASSERT_TRUE(TestArchive::writeTar(path, {{QStringLiteral("zumvel"), Type::file, "new", {}, 0755},
                                             {QStringLiteral("payload"), Type::file, {}, {}, 0644, 3 * 1024 * 1024}}));
    const QByteArray signature = server.signFile(path);
    {
        const OpenFile file(path);
        int pieces = 0;
        const auto checked = UpdateArchive::verifySignature(file.fd, signature, key, [&] {
            if (++pieces == 1)
                ASSERT_EQ(::ftruncate(file.fd, 1024 * 1024 + 512), 0);
        });
        EXPECT_FALSE(checked);
    }
    ASSERT_TRUE(TestArchive::writeTar(path, {{QStringLiteral("zumvel"), Type::file, "new", {}, 0755},
                                             {QStringLiteral("payload"), Type::file, {}, {}, 0644, 3 * 1024 * 1024}}));
    const OpenFile file(path);
    const auto checked = UpdateArchive::verifySignature(file.fd, signature, key);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->size, QFileInfo(path).size());
    const std::atomic_bool cancelled = false;
    const QString unchanged = root.filePath(QStringLiteral("unchanged"));
    ASSERT_TRUE(QDir().mkpath(unchanged));
    EXPECT_TRUE(UpdateArchive::extractSafely(file.fd, *checked, unchanged, {}, cancelled).ok);

    // One byte of the payload, or one byte past the archive's end, changed after the check.
    for (const qint64 at : {qint64(2 * 1024 * 1024), QFileInfo(path).size() - 1}) {
        SCOPED_TRACE(at);
        char byte = 0;
        ASSERT_EQ(::pread(file.fd, &byte, 1, at), 1);
        byte = static_cast<char>(byte ^ 0x20);
        ASSERT_EQ(::pwrite(file.fd, &byte, 1, at), 1);
        const QString staging = root.filePath(QStringLiteral("staging%1").arg(at));
        ASSERT_TRUE(QDir().mkpath(staging));
        const UpdateArchive::ExtractionResult result =
            UpdateArchive::extractSafely(file.fd, *checked, staging, {}, cancelled);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.changed);
        byte = static_cast<char>(byte ^ 0x20);
        ASSERT_EQ(::pwrite(file.fd, &byte, 1, at), 1);
    }
}

}  // namespace

#include "TestSupport.h"
#include "UpdateReleaseServer.h"
#include "updates/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sodium.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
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
    const std::atomic_bool cancelled = false;
    return UpdateArchive::verifySignature(file.fd, server.signFile(path), key, cancelled).value_or(CheckedContent{});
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
    const std::atomic_bool cancelled = false;
    return UpdateArchive::verifySignature(file.fd, signature, key, cancelled).has_value();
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

// Ed25519 arithmetic for building adversarial signatures: scalars and points as 32 bytes.
namespace ed {

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
unsigned char* bytes(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

QByteArray fromHex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// The identity, a point of order 8 (its multiples are every small-order point) and the group order.
const QByteArray identity = fromHex("0100000000000000000000000000000000000000000000000000000000000000");
const QByteArray order8 = fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
const QByteArray groupOrder = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

QByteArray add(const QByteArray& p, const QByteArray& q) {
    QByteArray r(32, '\0');
    EXPECT_EQ(crypto_core_ed25519_add(bytes(r), bytes(p), bytes(q)), 0);
    return r;
}

// [n]P for a small n, by addition: the one multiplication that takes points outside the
// prime-order subgroup.
QByteArray times(const QByteArray& p, int n) {
    QByteArray r = identity;
    for (int i = 0; i < n; ++i)
        r = add(r, p);
    return r;
}

QByteArray randomScalar() {
    QByteArray s(32, '\0');
    crypto_core_ed25519_scalar_random(bytes(s));
    return s;
}

QByteArray base(const QByteArray& scalar) {
    QByteArray r(32, '\0');
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(bytes(r), bytes(scalar)), 0);
    return r;
}

QByteArray mulAdd(const QByteArray& a, const QByteArray& b, const QByteArray& c) {  // a * b + c mod L
    QByteArray product(32, '\0');
    crypto_core_ed25519_scalar_mul(bytes(product), bytes(a), bytes(b));
    QByteArray sum(32, '\0');
    crypto_core_ed25519_scalar_add(bytes(sum), bytes(product), bytes(c));
    return sum;
}

// H(R, A, M) reduced modulo the group order, as the verifier computes it.
QByteArray challenge(const QByteArray& r, const QByteArray& key, const QByteArray& message) {
    const QByteArray input = r + key + message;
    unsigned char hash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(hash, bytes(input), static_cast<unsigned long long>(input.size()));
    QByteArray h(32, '\0');
    crypto_core_ed25519_scalar_reduce(bytes(h), hash);
    return h;
}

// S + k L as 32 bytes; nothing when it needs more.
std::optional<QByteArray> plusOrder(QByteArray signature, int k) {
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) +
                             unsigned(k) * static_cast<unsigned char>(groupOrder[i]) + carry;
        signature[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return carry == 0 ? std::optional(signature) : std::nullopt;
}

// A signature of `message` under the key [a]B + keyTorsion (a == 0: the torsion point alone),
// whose R is [r]B + rTorsion for a random r. With torsion, the equation holds only when
// [S]B - [h]key == R, i.e. when rTorsion + [h]keyTorsion is the identity, and h depends on R:
// random r are tried until it is.
QByteArray forge(const QByteArray& message, const QByteArray& a, const QByteArray& keyTorsion,
                 const QByteArray& rTorsion) {
    const bool noScalar = a == QByteArray(32, '\0');
    const QByteArray key = noScalar ? keyTorsion : add(base(a), keyTorsion);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray r = randomScalar();
        const QByteArray point = add(base(r), rTorsion);
        const QByteArray h = challenge(point, key, message);
        // [h]T depends on h modulo 8 only, T's order dividing 8.
        if (add(rTorsion, times(keyTorsion, static_cast<unsigned char>(h[0]) & 7)) == identity)
            return point + (noScalar ? r : mulAdd(h, a, r));
    }
    ADD_FAILURE() << "no signature found";
    return {};
}

}  // namespace ed

// The check as the updater runs it, over a file holding `content`.
bool checkHolds(const QByteArray& content, const QByteArray& signature, const QByteArray& key) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    const std::atomic_bool cancelled = false;
    const bool holds = UpdateArchive::verifySignature(fd, signature, key, cancelled).has_value();
    ::close(fd);
    return holds;
}

bool libsodiumAccepts(const QByteArray& content, const QByteArray& signature, const QByteArray& key) {
    return crypto_sign_verify_detached(ed::bytes(signature), ed::bytes(content),
                                       static_cast<unsigned long long>(content.size()), ed::bytes(key)) == 0;
}

// The piece-by-piece check against libsodium's crypto_sign_verify_detached over adversarial
// signatures, keys and contents: both accept the two genuine signatures, both refuse everything
// else, except for the signatures listed here, which libsodium accepts and the check refuses.
TEST(UpdateArchiveTest, PieceByPieceCheckAgreesWithLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    using ed::add;
    using ed::fromHex;
    using ed::identity;
    const QByteArray t8 = ed::order8, t4 = ed::times(t8, 2), t2 = ed::times(t8, 4);
    ASSERT_EQ(ed::times(t8, 8), identity);
    ASSERT_NE(t2, identity);

    // libsodium refuses a key or R that is not canonical or of small order, but takes a key
    // with a small-order component (a mixed-order key); the check wants both in the prime-order
    // subgroup. These are the signatures that only that difference decides.
    const std::map<std::string, const char*> onlyLibsodiumAccepts = {
        {"mixed-order key (order-8 part), mixed-order R",
         "the key is outside the prime-order subgroup; for libsodium R's order-8 part is -[h] times the key's"},
        {"mixed-order key (order-4 part), mixed-order R",
         "the key is outside the prime-order subgroup; for libsodium R's order-4 part is -[h] times the key's"},
        {"mixed-order key (order-2 part), mixed-order R",
         "the key is outside the prime-order subgroup; for libsodium R's order-2 part is -[h] times the key's"},
        {"mixed-order key (order-8 part), prime-order R",
         "the key is outside the prime-order subgroup; for libsodium h is a multiple of 8, so [h] times the "
         "key's small part vanishes"},
    };
    const std::set<std::string> bothAccept = {"genuine", "genuine, made by hand"};

    QByteArray key(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(ed::bytes(key), ed::bytes(secret));
    QByteArray otherKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray otherSecret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(ed::bytes(otherKey), ed::bytes(otherSecret));
    const QByteArray a = ed::randomScalar();  // the secret scalar of the hand-made signatures
    const QByteArray handKey = ed::base(a);
    const QByteArray zero(32, '\0');
    // Encodings of y = p (0) and p + 1 (1), and x = 0 with the sign bit set.
    const QByteArray yIsP = fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const QByteArray yIsPPlus1 = fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const QByteArray negativeZeroX = fromHex("0100000000000000000000000000000000000000000000000000000000000080");
    // The first y from 2 up with no point on the curve.
    QByteArray offCurve = fromHex("0200000000000000000000000000000000000000000000000000000000000000");
    for (unsigned char sum[32]; crypto_core_ed25519_add(sum, ed::bytes(offCurve), ed::bytes(offCurve)) == 0;)
        offCurve[0] = static_cast<char>(offCurve[0] + 1);

    const auto withByte = [](QByteArray bytes, qsizetype at, unsigned char value) {
        bytes[at] = static_cast<char>(value);
        return bytes;
    };
    const auto flippedBit = [](QByteArray bytes, int bit) {
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        return bytes;
    };

    const qint64 mib = 1024 * 1024;
    for (const qint64 size : {qint64(0), qint64(33), mib, mib + 5}) {
        const QByteArray message = TestArchive::pattern(size * 7, size);
        QByteArray good(crypto_sign_BYTES, '\0');
        crypto_sign_detached(ed::bytes(good), nullptr, ed::bytes(message),
                             static_cast<unsigned long long>(message.size()), ed::bytes(secret));
        const QByteArray goodR = good.left(32), goodS = good.mid(32);
        struct Case {
            std::string name;
            QByteArray signature;
            QByteArray key;
            QByteArray content;
        };
        std::vector<Case> cases;
        const auto on = [&](std::string name, const QByteArray& signature, const QByteArray& k) {
            cases.push_back({std::move(name), signature, k, message});
        };
        on("genuine", good, key);
        on("genuine, made by hand", ed::forge(message, a, identity, identity), handKey);
        on("wrong key", good, otherKey);
        on("signed by the wrong key", ed::forge(message, ed::randomScalar(), identity, identity), handKey);
        on("zero signature", QByteArray(64, '\0'), key);
        on("zero key", good, zero);

        // S: not canonical, though [S]B is the same point.
        for (int k = 1; k < 16; ++k) {
            if (const std::optional<QByteArray> bigger = ed::plusOrder(good, k))
                on("S + " + std::to_string(k) + "L", *bigger, key);
        }
        for (const unsigned char bits : {0x20, 0x40, 0x80, 0xe0})
            on("S with top bits " + std::to_string(bits),
               withByte(good, 63, static_cast<unsigned char>(good[63]) | bits), key);
        on("S = L", goodR + ed::groupOrder, key);

        // R: small order, not canonical, or outside the subgroup.
        for (int j = 0; j < 8; ++j) {
            const QByteArray t = ed::times(t8, j);
            on("R = small-order point " + std::to_string(j), t + goodS, key);
            on("R = small-order point " + std::to_string(j) + " with the sign bit flipped",
               withByte(t, 31, static_cast<unsigned char>(t[31]) ^ 0x80) + goodS, key);
        }
        on("R = p", yIsP + goodS, key);
        // The identity, written canonically or not, as R with S = h a: [S]B - [h]A is the identity.
        const struct {
            const char* name;
            QByteArray r;
        } identities[] = {{"R = identity", identity}, {"R = p + 1", yIsPPlus1}, {"R = -0", negativeZeroX}};
        for (const auto& [name, r] : identities) {
            on(name, r + goodS, key);
            on(std::string(name) + " with the equation holding",
               r + ed::mulAdd(ed::challenge(r, handKey, message), a, zero), handKey);
        }
        {
            const QByteArray r = ed::randomScalar();
            const QByteArray point = add(ed::base(r), t8);
            on("mixed-order R, prime-order key", point + ed::mulAdd(ed::challenge(point, handKey, message), a, r),
               handKey);
        }

        // Keys: small order (the equation holding where it can), not canonical, off the curve,
        // negated, or with a small-order part.
        for (int j = 0; j < 8; ++j) {
            const QByteArray t = ed::times(t8, j);
            on("key = small-order point " + std::to_string(j), good, t);
            on("key = small-order point " + std::to_string(j) + " with the equation holding",
               ed::forge(message, zero, t, identity), t);
        }
        on("key = p", good, yIsP);
        on("key = p + 1", good, yIsPPlus1);
        on("key = -0", good, negativeZeroX);
        on("key off the curve", good, offCurve);
        on("key negated", good, withByte(key, 31, static_cast<unsigned char>(key[31]) ^ 0x80));
        on("mixed-order key (order-8 part), mixed-order R", ed::forge(message, a, t8, ed::times(t8, 3)),
           add(handKey, t8));
        on("mixed-order key (order-4 part), mixed-order R", ed::forge(message, a, t4, t4), add(handKey, t4));
        on("mixed-order key (order-2 part), mixed-order R", ed::forge(message, a, t2, t2), add(handKey, t2));
        on("mixed-order key (order-8 part), prime-order R", ed::forge(message, a, t8, identity), add(handKey, t8));
        on("mixed-order key, R of the prime-order key", good, add(key, t8));

        // Random signatures and keys.
        for (int i = 0; i < 16; ++i) {
            QByteArray random(64, '\0');
            randombytes_buf(ed::bytes(random), 64);
            on("random signature " + std::to_string(i), random, key);
            on("random key " + std::to_string(i), good, random.left(32));
        }

        // The content: one byte short, one byte more, one byte changed.
        if (size > 0) {
            cases.push_back({"content without its last byte", good, key, message.chopped(1)});
            cases.push_back({"content with one byte changed", good, key, flippedBit(message, int(size / 2) * 8)});
        }
        cases.push_back({"content with a byte appended", good, key, message + "x"});

        // Every single-bit change of the signature and of the key, on a short message.
        if (size == 33) {
            for (int bit = 0; bit < 512; ++bit)
                on("signature bit " + std::to_string(bit) + " flipped", flippedBit(good, bit), key);
            for (int bit = 0; bit < 256; ++bit)
                on("key bit " + std::to_string(bit) + " flipped", good, flippedBit(key, bit));
        }

        std::set<std::string> diverged;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << c.name);
            const bool libsodium = libsodiumAccepts(c.content, c.signature, c.key);
            const bool check = checkHolds(c.content, c.signature, c.key);
            if (const auto known = onlyLibsodiumAccepts.find(c.name); known != onlyLibsodiumAccepts.end()) {
                diverged.insert(c.name);
                EXPECT_TRUE(libsodium) << known->second;
                EXPECT_FALSE(check) << known->second;
            } else {
                const bool accepted = bothAccept.count(c.name) > 0;
                EXPECT_EQ(libsodium, accepted);
                EXPECT_EQ(check, accepted);
            }
        }
        EXPECT_EQ(diverged.size(), onlyLibsodiumAccepts.size());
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
    const std::atomic_bool cancelled = false;
    {
        const OpenFile file(path);
        int pieces = 0;
        const auto checked = UpdateArchive::verifySignature(file.fd, signature, key, cancelled, [&] {
            if (++pieces == 1) {
                ASSERT_EQ(::ftruncate(file.fd, 1024 * 1024 + 512), 0);
            }
        });
        EXPECT_FALSE(checked);
    }
    ASSERT_TRUE(TestArchive::writeTar(path, {{QStringLiteral("zumvel"), Type::file, "new", {}, 0755},
                                             {QStringLiteral("payload"), Type::file, {}, {}, 0644, 3 * 1024 * 1024}}));
    const OpenFile file(path);
    const auto checked = UpdateArchive::verifySignature(file.fd, signature, key, cancelled);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->size, QFileInfo(path).size());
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

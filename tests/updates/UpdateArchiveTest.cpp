#include "TestSupport.h"
#include "UpdateReleaseServer.h"
#include "updates/UpdateArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Member = TestArchive::Member;
using Type = Member::Type;

struct Case {
    const char* name;
    QList<Member> members;
    bool ok;
};

TEST(UpdateArchiveTest, RefusesUnsafeMembersAndLinks) {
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
        const UpdateArchive::ExtractionResult result = UpdateArchive::extractSafely(
            archive, staging, [&](double p) { progress.append(p); }, cancelled);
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
    QTemporaryDir root;
    const QString staging = root.filePath(QStringLiteral("stage"));
    QDir().mkpath(staging);
    std::atomic_bool cancelled = false;
    TestSupport::writeFile(root.filePath(QStringLiteral("junk")), QByteArray(4096, 'j'));
    EXPECT_FALSE(UpdateArchive::extractSafely(root.filePath(QStringLiteral("junk")), staging, {}, cancelled).ok);
    QByteArray cut = TestArchive::tarGz({{QStringLiteral("f"), Type::file, QByteArray(100000, 'f')}});
    cut.chop(cut.size() / 2);
    TestSupport::writeFile(root.filePath(QStringLiteral("cut")), cut);
    EXPECT_FALSE(UpdateArchive::extractSafely(root.filePath(QStringLiteral("cut")), staging, {}, cancelled).ok);
    TestSupport::writeFile(root.filePath(QStringLiteral("good")),
                           TestArchive::tarGz({{QStringLiteral("f"), Type::file, "f"}}));
    cancelled = true;
    EXPECT_FALSE(UpdateArchive::extractSafely(root.filePath(QStringLiteral("good")), staging, {}, cancelled).ok);
}

TEST(UpdateArchiveTest, SignatureCoversTheWholeFile) {
    UpdateReleaseServer server;
    QTemporaryDir root;
    const QByteArray content = TestArchive::tarGz({{QStringLiteral("f"), Type::file, "f"}});
    const QString path = root.filePath(QStringLiteral("a"));
    TestSupport::writeFile(path, content);
    const QByteArray key = QByteArray::fromBase64(server.publicKeyBase64().toLatin1());
    EXPECT_TRUE(UpdateArchive::verifySignature(path, server.sign(content), key));
    EXPECT_FALSE(UpdateArchive::verifySignature(path, server.sign(content + "x"), key));
    EXPECT_FALSE(UpdateArchive::verifySignature(path, server.sign(content).left(63), key));
    EXPECT_FALSE(UpdateArchive::verifySignature(path, server.sign(content), key.left(31)));
    EXPECT_FALSE(UpdateArchive::verifySignature(root.filePath(QStringLiteral("missing")), server.sign(content), key));
    EXPECT_FALSE(UpdateArchive::verifySignature(root.path(), server.sign(content), key));
    const QString empty = root.filePath(QStringLiteral("empty"));
    TestSupport::writeFile(empty, {});
    EXPECT_TRUE(UpdateArchive::verifySignature(empty, server.sign({}), key));
    EXPECT_FALSE(UpdateArchive::verifySignature(empty, server.sign("x"), key));
}

}  // namespace

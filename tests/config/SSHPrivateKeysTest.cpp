/*
 * Exercises the private-key helpers against a throwaway home and data folder under one temporary
 * directory, so each test starts empty and never reads the real home. It covers how discovery
 * ranks standard key names and .pem files, how a chosen path is resolved with trimming and an
 * on/off discovery flag, how a key is imported into a managed per-agent folder with owner-only
 * permissions, how import failures are reported, and how the managed-path check decides. The
 * fixture's touch helper writes a file whose content names it and backdates its modification time,
 * which is how the tests steer ranking by age.
 */
#include "config/SSHPrivateKeys.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class SSHPrivateKeysTest : public ::testing::Test {
protected:
    // Every helper derives its paths from this directory, so the test stops at once if it could
    // not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // With no argument this is the home root itself; otherwise it is that path under it, e.g.
    // home(".ssh/id_rsa") gives <tmp>/home/.ssh/id_rsa.
    QString home(const QString& relative = {}) const {
        return relative.isEmpty() ? dir.filePath(QStringLiteral("home"))
                                  : dir.filePath(QStringLiteral("home/") + relative);
    }
    // The data folder sits beside home rather than inside it.
    QString data() const { return dir.filePath(QStringLiteral("data/Zumvel")); }
    // Content "KEY <relative>" lets the import tests check the copied bytes. The modification time
    // is moved secondsAgo into the past, so a larger age ranks as older. The file is opened
    // ReadWrite because setFileTime acts on an open file.
    void touch(const QString& relative, qint64 secondsAgo = 0) {
        TestSupport::writeFile(home(relative), "KEY " + relative.toUtf8());
        QFile file(home(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
    // An empty chosen path leaves the result to discovery alone. A hit is returned relative to
    // home so expectations read as short paths, and no hit stays nullopt.
    std::optional<QString> discover() const {
        const auto found = SSHPrivateKeys::discoverDefaultSSHPrivateKey(QString(), home());
        return found ? std::optional<QString>(QDir(home()).relativeFilePath(*found)) : std::nullopt;
    }
    // Keeps only the permission bits, e.g. 0600 for owner read and write, or gives -1 when stat
    // fails, so a missing path never equals an expected mode.
    static int mode(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }
    QTemporaryDir dir;
};

TEST_F(SSHPrivateKeysTest, DiscoveryOrder) {
    QDir().mkpath(home());
    // An empty home yields no key.
    EXPECT_EQ(discover(), std::nullopt);
    QDir().mkpath(home(QStringLiteral("Downloads/folder.pem")));  // a folder is no candidate
    // A hidden file and a file inside a hidden folder are both skipped, so discovery still finds
    // nothing after these two.
    touch(QStringLiteral("Downloads/.hidden.pem"));
    touch(QStringLiteral("Downloads/.cache/in-hidden.pem"));
    EXPECT_EQ(discover(), std::nullopt);

    // Each step adds a candidate that ranks above everything before it.
    const std::pair<const char*, qint64> steps[] = {
        {"Downloads/old.PEM", 300},
        {"Downloads/nested/new.pem", 100},
        {".ssh/id_dsa", 0},
        {".ssh/id_ecdsa", 0},
        {".ssh/id_rsa", 0},
        {".ssh/id_ed25519", 0},
        {"Downloads/openclaw.pem", 1000},
    };
    // Each touch adds one file, and discovery must now return exactly that file, so the array
    // order is the ranking. A newer .pem under Downloads beats an older one: 100 s beats 300 s,
    // and an upper-case extension still counts. Any .ssh default beats those, in the order id_dsa,
    // id_ecdsa, id_rsa, id_ed25519. The last, specially named .pem outranks everything, though it
    // is the oldest at 1000 s.
    for (const auto& [file, age] : steps) {
        touch(QString::fromUtf8(file), age);
        EXPECT_EQ(discover(), QString::fromUtf8(file));
    }
    // A given path that exists wins; trimmed.
    EXPECT_EQ(
        SSHPrivateKeys::discoverDefaultSSHPrivateKey(QStringLiteral(" ") + home(QStringLiteral(".ssh/id_rsa")), home()),
        home(QStringLiteral(".ssh/id_rsa")));
    // A chosen path that does not exist gives nullopt even with discovery allowed; discovery does
    // not step in.
    EXPECT_EQ(SSHPrivateKeys::resolveSSHPrivateKeyPath(home(QStringLiteral("missing")), true, home()), std::nullopt);
    // An empty path with discovery off gives nullopt.
    EXPECT_EQ(SSHPrivateKeys::resolveSSHPrivateKeyPath(QString(), false, home()), std::nullopt);
    // A blank path counts as empty after trimming and, with discovery on, falls through to the
    // top-ranked key left by the loop.
    EXPECT_EQ(SSHPrivateKeys::resolveSSHPrivateKeyPath(QStringLiteral("  "), true, home()),
              home(QStringLiteral("Downloads/openclaw.pem")));
}

TEST_F(SSHPrivateKeysTest, ImportCopiesIntoAPrivateFolder) {
    touch(QStringLiteral("keys/server.pem"));
    // The source path carries a leading space that must be trimmed. No key is stored yet and
    // discovery is allowed.
    const auto imported = SSHPrivateKeys::importSSHPrivateKey(
        QStringLiteral("openclaw_cloud"), QStringLiteral(" ") + home(QStringLiteral("keys/server.pem")), QString(),
        true, home(), data());
    ASSERT_TRUE(imported.hasValue());
    // The copy goes into the managed folder, then a folder named after the agent, then the
    // source's own file name.
    const QString copy = data() + QStringLiteral("/OpenClawSSHKeys/openclaw_cloud/server.pem");
    EXPECT_EQ(imported.value(), copy);
    EXPECT_EQ(TestSupport::readFile(copy), QByteArray("KEY keys/server.pem"));
    // The key copy is owner read/write only, and both folder levels above it are owner-only at
    // 0700.
    EXPECT_EQ(mode(copy), 0600);
    EXPECT_EQ(mode(data() + QStringLiteral("/OpenClawSSHKeys/openclaw_cloud")), 0700);
    EXPECT_EQ(mode(data() + QStringLiteral("/OpenClawSSHKeys")), 0700);
    // Exactly one entry, hidden ones included, so the import leaves no side files in the agent
    // folder.
    EXPECT_EQ(
        QDir(data() + QStringLiteral("/OpenClawSSHKeys/openclaw_cloud")).entryList(QDir::Files | QDir::Hidden).size(),
        1);

    // A managed path stays as it is; a new copy of the same name replaces the old one.
    EXPECT_EQ(
        SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_cloud"), QString(), copy, true, home(), data())
            .value(),
        copy);
    // The source changes after the first import; importing it again with the stored copy
    // overwrites that copy under the same name.
    TestSupport::writeFile(home(QStringLiteral("keys/server.pem")), "NEW");
    EXPECT_EQ(SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_cloud"),
                                                  home(QStringLiteral("keys/server.pem")), copy, true, home(), data())
                  .value(),
              copy);
    EXPECT_EQ(TestSupport::readFile(copy), QByteArray("NEW"));

    // A chosen file that does not exist gives no key, even with one stored; discovery is not asked.
    touch(QStringLiteral(".ssh/id_ed25519"));
    // The result is a successful empty value, not an error. The id_ed25519 touched just above is
    // not picked up.
    EXPECT_EQ(SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_cloud"), home(QStringLiteral("gone.pem")),
                                                  copy, true, home(), data())
                  .value(),
              QString());
    // With nothing chosen or stored, a discovered key goes into the agent's own folder.
    EXPECT_EQ(SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_local"), QString(), QString(), true, home(),
                                                  data())
                  .value(),
              data() + QStringLiteral("/OpenClawSSHKeys/openclaw_local/id_ed25519"));
    // With discovery off and nothing chosen or stored, the result is an empty value.
    EXPECT_EQ(SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_local"), QString(), QString(), false, home(),
                                                  data())
                  .value(),
              QString());
}

TEST_F(SSHPrivateKeysTest, ImportFailuresAreReported) {
    // A folder named like a key cannot be read as one, so the import reports an error rather than
    // an empty value.
    QDir().mkpath(home(QStringLiteral("keys/folder-key")));
    const auto unreadable = SSHPrivateKeys::importSSHPrivateKey(
        QStringLiteral("openclaw_cloud"), home(QStringLiteral("keys/folder-key")), QString(), false, home(), data());
    EXPECT_FALSE(unreadable.hasValue());

    touch(QStringLiteral("key.pem"));
    // A plain file where the data folder should be makes creating the managed folder fail.
    TestSupport::writeFile(dir.filePath(QStringLiteral("blocked")), "a file where a folder should be");
    const auto blocked =
        SSHPrivateKeys::importSSHPrivateKey(QStringLiteral("openclaw_cloud"), home(QStringLiteral("key.pem")),
                                            QString(), false, home(), dir.filePath(QStringLiteral("blocked")));
    ASSERT_FALSE(blocked.hasValue());
    // The message names the folder that could not be made and appends the system's error text.
    EXPECT_EQ(blocked.error().message, QStringLiteral("could not create %1/OpenClawSSHKeys: Not a directory")
                                           .arg(dir.filePath(QStringLiteral("blocked"))));
}

TEST_F(SSHPrivateKeysTest, ManagedPaths) {
    const QString folder = SSHPrivateKeys::managedKeyFolder(data());
    EXPECT_TRUE(SSHPrivateKeys::isManagedSSHKeyPath(folder, data()));
    // Surrounding spaces are trimmed, and a path nested below the managed folder counts as
    // managed.
    EXPECT_TRUE(SSHPrivateKeys::isManagedSSHKeyPath(QStringLiteral(" ") + folder + QStringLiteral("/a/k "), data()));
    // A sibling folder whose name merely starts with the managed folder's name is not inside it,
    // so the check compares whole path components, not a string prefix.
    EXPECT_FALSE(SSHPrivateKeys::isManagedSSHKeyPath(folder + QStringLiteral("2/k"), data()));
    // A blank path is never managed.
    EXPECT_FALSE(SSHPrivateKeys::isManagedSSHKeyPath(QStringLiteral("  "), data()));
}

}  // namespace

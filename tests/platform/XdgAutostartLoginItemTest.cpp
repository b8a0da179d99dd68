#include "TestSupport.h"
#include "platform/XdgAutostartLoginItem.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(XdgAutostartLoginItemTest, WritesAndRemovesTheEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    XdgAutostartLoginItem item(folder, QStringLiteral("/opt/My Apps/zum\"vel$%"));
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.setEnabled(true).hasValue());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), folder + QStringLiteral("/com.zumvel.desktop.desktop"));
    const QString entry = QString::fromUtf8(TestSupport::readFile(item.entryPath()));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Type=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/My Apps/zum\\\\\"vel\\\\$%%\" --login-item\n")))
        << entry.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary file left

    ASSERT_TRUE(item.setEnabled(true).hasValue());  // idempotent
    ASSERT_TRUE(item.setEnabled(false).hasValue());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false).hasValue());
}

TEST(XdgAutostartLoginItemTest, FailuresAreReported) {
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("autostart"));
    TestSupport::writeFile(blocked, "a file where the folder belongs");
    XdgAutostartLoginItem item(blocked, QStringLiteral("/usr/bin/zumvel"));
    const auto result = item.setEnabled(true);
    ASSERT_FALSE(result.hasValue());
    EXPECT_FALSE(result.error().message.isEmpty());
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostartLoginItemTest, RecognisesALaunchFromTheEntry) {
    EXPECT_TRUE(XdgAutostartLoginItem::isLoginItemLaunch({QStringLiteral("zumvel"), QStringLiteral("--login-item")}));
    EXPECT_FALSE(XdgAutostartLoginItem::isLoginItemLaunch({QStringLiteral("zumvel")}));
    EXPECT_FALSE(XdgAutostartLoginItem::isLoginItemLaunch({QStringLiteral("--login-item")}));
}

}  // namespace

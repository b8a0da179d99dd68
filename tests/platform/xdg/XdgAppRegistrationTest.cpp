#include "platform/xdg/DesktopEntryExec.h"
#include "platform/xdg/XdgAppRegistration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

QString read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(XdgAppRegistrationTest, ExecProgramIsBareUnlessItNeedsQuotingAndReadsBack) {
    const struct {
        QString path;
        QString word;
    } cases[] = {
        {QStringLiteral("/usr/lib/zumvel/zumvel"), QStringLiteral("/usr/lib/zumvel/zumvel")},
        {QStringLiteral("/opt/a-b_c+1.2/zumvel"), QStringLiteral("/opt/a-b_c+1.2/zumvel")},
        {QStringLiteral("/opt/My Apps/zumvel"), QStringLiteral("\"/opt/My Apps/zumvel\"")},
        {QStringLiteral("/opt/x\"$`\\%y/zumvel"), QStringLiteral("\"/opt/x\\\\\"\\\\$\\\\`\\\\\\\\%%y/zumvel\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopEntryExec::program(c.path), c.word) << c.path.toStdString();
        EXPECT_EQ(XdgAppRegistration::execProgramOf(XdgAppRegistration::desktopEntry(c.path)), c.path)
            << c.path.toStdString();
    }
    const QString entry = XdgAppRegistration::desktopEntry(QStringLiteral("/p/zumvel"));
    EXPECT_TRUE(entry.contains(u"Name=quorvi\n"));
    EXPECT_TRUE(entry.contains(u"Exec=/p/zumvel %u\n"));
    EXPECT_TRUE(entry.contains(u"StartupWMClass=quorvi\n"));
    EXPECT_TRUE(entry.contains(u"MimeType=x-scheme-handler/quorvi;\n"));
}

class XdgAppRegistrationFixture : public ::testing::Test {
protected:
    XdgAppRegistration::Options options() {
        XdgAppRegistration::Options o;
        o.executable = dir.filePath(QStringLiteral("lib/zumvel/zumvel"));
        o.dataHome = dir.filePath(QStringLiteral("home"));
        o.dataDirs = {dir.filePath(QStringLiteral("system"))};
        o.run = [this](const QString& program, const QStringList& arguments) -> std::optional<QString> {
            calls << (QStringList{program} + arguments).join(u' ');
            if (arguments.value(0) == u"query")
                return handler + u'\n';
            handler = arguments.value(1);
            return QString();
        };
        return o;
    }
    QString userEntry() const { return dir.filePath(QStringLiteral("home/applications/com.zumvel.desktop.desktop")); }

    QTemporaryDir dir;
    QString handler;
    QStringList calls;
};

TEST_F(XdgAppRegistrationFixture, WritesTheEntryAndHandlerOnceThenNothing) {
    EXPECT_EQ(XdgAppRegistration(options()).registerRunningCopy(), (QStringList{"entry", "handler"}));
    EXPECT_EQ(read(userEntry()), XdgAppRegistration::desktopEntry(options().executable));
    EXPECT_EQ(handler, XdgAppRegistration::entryName);
    calls.clear();
    EXPECT_TRUE(XdgAppRegistration(options()).registerRunningCopy().isEmpty());
    EXPECT_EQ(calls, (QStringList{"xdg-mime query default x-scheme-handler/quorvi"}));
}

TEST_F(XdgAppRegistrationFixture, AnInstalledEntryForThisCopyIsUsedAndAnotherHandlerReplaced) {
    write(dir.filePath(QStringLiteral("system/applications/installed.desktop")),
          XdgAppRegistration::desktopEntry(options().executable));
    write(dir.filePath(QStringLiteral("system/applications/other.desktop")),
          XdgAppRegistration::desktopEntry(QStringLiteral("/opt/other/zumvel")));
    handler = QStringLiteral("other.desktop");
    EXPECT_EQ(XdgAppRegistration(options()).registerRunningCopy(), (QStringList{"handler"}));
    EXPECT_FALSE(QFile::exists(userEntry()));
    EXPECT_EQ(handler, QStringLiteral("installed.desktop"));
}

#include "platform/core/OpenFileLimit.h"
#include "platform/xdg/XdgUrlOpener.h"

#include "LoopbackFlood.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// A desktop session starts the application with a soft limit of 1,024 under a higher hard
// limit; the raise takes it to the hard one (each test runs in a process of its own).
TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? 4096 : limit.rlim_max;
    const rlimit desktop{1024, hard};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
    ASSERT_EQ(OpenFileLimit::current().value(), (OpenFileLimit::Limits{1024, hard}));

    const auto raised = OpenFileLimit::raiseSoftToHard();
    ASSERT_TRUE(raised) << raised.error().toStdString();
    EXPECT_EQ(raised.value(), (OpenFileLimit::Limits{hard, hard}));
    EXPECT_EQ(OpenFileLimit::current().value(), raised.value());
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(OpenFileLimit::raiseSoftToHard().value(), raised.value());
}

// Children get the soft limit the process started with, not the raised one, on every road
// the application starts them by: QProcess::start (a clone that runs no fork handlers), a
// detached start (the updater's launcher; Qt 6.4 forks there, Qt 6.8 clones), and a link opened
// in the browser through xdg-open.
TEST(OpenFileLimitTest, ChildrenStartWithTheLimitsTheProcessStartedWith) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const quint64 hard = limit.rlim_max == RLIM_INFINITY ? 4096 : limit.rlim_max;
    const rlimit desktop{1024, static_cast<rlim_t>(hard)};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
    ASSERT_TRUE(OpenFileLimit::raiseSoftToHard());
    ASSERT_TRUE(OpenFileLimit::raised());
    const std::pair<quint64, quint64> original{1024, hard};

    QProcess started;
    OpenFileLimit::startWithOriginalLimits(started);
    started.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(started.waitForStarted(10000));
    EXPECT_EQ(openFileLimitOf(started.processId()), original);
    started.kill();
    started.waitForFinished(10000);

    qint64 detached = 0;
    ASSERT_TRUE(OpenFileLimit::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, &detached));
    EXPECT_EQ(openFileLimitOf(detached), original);
    ::kill(pid_t(detached), SIGKILL);

    // The desktop's opener, here one that writes down its limits and what it was asked to open.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString opened = folder.filePath(QStringLiteral("opened"));
    QFile opener(folder.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\n{ grep 'Max open files' /proc/self/limits; echo \"$1\"; } > '%1.part'\n"
                                "mv '%1.part' '%1'\n")
                     .arg(opened)
                     .toLocal8Bit());
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + qgetenv("PATH"));
    const QUrl link(QStringLiteral("https://example.invalid/a%20page?x=1"));
    ASSERT_TRUE(XdgUrlOpener::open(link));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(opened); }));
    QFile written(opened);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].simplified(), QByteArray("Max open files 1024 ") + QByteArray::number(hard) + " files");
    EXPECT_EQ(lines[1], link.toEncoded());

    // What the preparation is for: a QProcess left as it is keeps the raised limit.
    QProcess plain;
    plain.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(plain.waitForStarted(10000));
    EXPECT_EQ(openFileLimitOf(plain.processId()).first, hard);
    plain.kill();
    plain.waitForFinished(10000);
}

}  // namespace

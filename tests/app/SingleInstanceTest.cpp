#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>

using Request = SingleInstance::Request;
using Kind = SingleInstance::Request::Kind;

TEST(SingleInstanceTest, ArgumentsGiveOneOfFourRequests) {
    const QString longURL = QStringLiteral("quorvi://auth?ticket=") + QString(3000, QLatin1Char('a'));
    const struct {
        QStringList arguments;
        Request expected;
    } cases[] = {
        {{}, {Kind::reopen, {}}},
        {{QStringLiteral("--login-item")}, {Kind::loginItem, {}}},
        {{QStringLiteral("--toggle-panel")}, {Kind::togglePanel, {}}},
        {{QStringLiteral("--login-item"), QStringLiteral("--toggle-panel")}, {Kind::togglePanel, {}}},
        {{QStringLiteral("quorvi://auth/apple?ticket=t1")},
         {Kind::openURL, QStringLiteral("quorvi://auth/apple?ticket=t1")}},
        // Kept as written: the gate compares scheme and host by their spelling.
        {{QStringLiteral("--login-item"), QStringLiteral("QUORVI:x")}, {Kind::openURL, QStringLiteral("QUORVI:x")}},
        {{QStringLiteral("quorvi://auth?q=a b&n=\u00e9")},
         {Kind::openURL, QStringLiteral("quorvi://auth?q=a%20b&n=%C3%A9")}},
        // Only the application's own scheme is taken; anything else is a plain launch.
        {{QStringLiteral("https://example.com/")}, {Kind::reopen, {}}},
        {{QStringLiteral("/etc/passwd")}, {Kind::reopen, {}}},
        {{longURL}, {Kind::reopen, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleInstance::requestFromArguments(c.arguments), c.expected)
            << c.arguments.join(u' ').left(60).toStdString();
}

TEST(SingleInstanceTest, ForwardedLinesAreDecodedStrictly) {
    for (const Request& request : {Request{Kind::reopen, {}}, Request{Kind::loginItem, {}},
                                   Request{Kind::togglePanel, {}}, Request{Kind::togglePanel, {}, 123456789},
                                   Request{Kind::openURL, QStringLiteral("quorvi://auth?ticket=a%20b")}})
        EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(request)), request);
    for (const QByteArray& line :
         {QByteArrayLiteral("quit\n"), QByteArrayLiteral("open-url https://example.com\n"),
          QByteArrayLiteral("open-url quorvi://a\x01"
                            "b\n"),
          QByteArrayLiteral("open-url quorvi://a b\n"), QByteArray("open-url quorvi://") + QByteArray(5000, 'a') + '\n',
          QByteArrayLiteral("toggle-panel \n"), QByteArrayLiteral("toggle-panel -5\n"),
          QByteArrayLiteral("toggle-panel 12x\n"), QByteArrayLiteral("toggle-panel 1234567890123456789\n"),
          QByteArrayLiteral("")})
        EXPECT_FALSE(SingleInstance::decode(line).has_value()) << line.left(40).toStdString();
}

namespace {

SingleInstance::Paths pathsIn(const QTemporaryDir& dir) {
    return {dir.filePath(QStringLiteral("s.sock")), dir.filePath(QStringLiteral("s.lock"))};
}

// A later launch runs on a thread of its own, as blocking as in its own process, while this
// thread's event loop lets the first copy answer. A QThread: a copy that comes up listens, and
// Qt's socket notifiers work only on threads it started.
std::future<SingleInstance::Outcome> launch(const SingleInstance::Paths& paths, Request request,
                                            std::chrono::milliseconds wait) {
    auto promise = std::make_shared<std::promise<SingleInstance::Outcome>>();
    std::future<SingleInstance::Outcome> outcome = promise->get_future();
    QThread* thread = QThread::create([paths, request, wait, promise] {
        SingleInstance::Outcome result;
        {
            SingleInstance later(paths);
            result = later.claim(request, wait, std::chrono::milliseconds(1000));
        }
        promise->set_value(result);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return outcome;
}

template <class T>
bool waitFor(std::future<T>& future, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

TEST(SingleInstanceTest, LaterLaunchHandsItsRequestToTheFirst) {
    QTemporaryDir dir;
    SingleInstance first(pathsIn(dir));
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    EXPECT_TRUE(first.holdsLock());
    QSignalSpy received(&first, &SingleInstance::requestReceived);

    const Request url{Kind::openURL, QStringLiteral("quorvi://auth?ticket=t")};
    auto outcome = launch(pathsIn(dir), url, std::chrono::seconds(10));
    ASSERT_TRUE(waitFor(outcome, 15000));
    EXPECT_EQ(outcome.get(), SingleInstance::Outcome::forwarded);
    ASSERT_TRUE(received.count() == 1 || received.wait(10000));
    EXPECT_EQ(received.at(0).at(0).value<Request>(), url);
}

TEST(SingleInstanceTest, LaunchDuringAQuitWaitsForTheCopyToEndThenComesUp) {
    QTemporaryDir dir;
    auto first = std::make_unique<SingleInstance>(pathsIn(dir));
    ASSERT_EQ(first->claim({}), SingleInstance::Outcome::first);
    QSignalSpy received(first.get(), &SingleInstance::requestReceived);
    first->stopAccepting();  // on its way out: acknowledges nothing

    QElapsedTimer clock;
    clock.start();
    // A limit far beyond the copy's end, so that coming up well before it proves the wait ended
    // with the copy, with room for a loaded machine.
    auto outcome = launch(pathsIn(dir), {}, std::chrono::seconds(40));
    EXPECT_FALSE(waitFor(outcome, 1500));  // still waiting for the copy to end
    first.reset();                         // the copy has ended
    ASSERT_TRUE(waitFor(outcome, 20000));
    EXPECT_EQ(outcome.get(), SingleInstance::Outcome::first);
    EXPECT_LT(clock.elapsed(), 25000);
    EXPECT_EQ(received.count(), 0);
}

TEST(SingleInstanceTest, CopyThatNeverEndsIsWaitedForOnlyUpToTheLimit) {
    QTemporaryDir dir;
    SingleInstance first(pathsIn(dir));
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    first.stopAccepting();
    QElapsedTimer clock;
    clock.start();
    auto outcome = launch(pathsIn(dir), {}, std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitFor(outcome, 10000));
    EXPECT_EQ(outcome.get(), SingleInstance::Outcome::first);
    EXPECT_GE(clock.elapsed(), 1400);
}

// The built application started again with an address, as the desktop's scheme handler starts
// it: the running copy gets the address exactly as written.
TEST(SingleInstanceTest, AddressOfARealSecondLaunchArrivesAsWritten) {
    QTemporaryDir run;
    QFile::setPermissions(run.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SingleInstance first(SingleInstance::Paths{run.filePath(QStringLiteral("zumvel.sock")),
                                               run.filePath(QStringLiteral("zumvel.lock"))});
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    QSignalSpy received(&first, &SingleInstance::requestReceived);
    const struct {
        QString argument;
        QString forwarded;
    } cases[] = {
        {QStringLiteral("QUORVI://APPLE-AUTH?ticket=T1"), QStringLiteral("QUORVI://APPLE-AUTH?ticket=T1")},
        {QStringLiteral("quorvi://apple-auth?ticket=T2"), QStringLiteral("quorvi://apple-auth?ticket=T2")},
        {QStringLiteral("Quorvi://Apple-Auth?ticket=a b"), QStringLiteral("Quorvi://Apple-Auth?ticket=a%20b")},
    };
    for (const auto& c : cases) {
        QProcess later;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.path());
        later.setProcessEnvironment(env);
        later.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel"), {c.argument});
        // This thread's event loop must run for the running copy to answer.
        QDeadlineTimer deadline(15000);
        while (later.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(later.state(), QProcess::NotRunning) << c.argument.toStdString();
        EXPECT_EQ(later.exitCode(), 0);
        ASSERT_TRUE(received.count() == 1 || received.wait(5000)) << c.argument.toStdString();
        EXPECT_EQ(received.takeFirst().at(0).value<Request>(), (Request{Kind::openURL, c.forwarded}));
    }
}

// The hot key's command on GNOME's custom shortcuts: the toggle program hands the press, with the
// time it was pressed on the system's monotonic clock, to the running copy, without starting the
// whole application; with no copy running it starts the application beside it with --toggle-panel.
TEST(SingleInstanceTest, TheToggleProgramHandsThePressAndItsTimeToTheRunningCopy) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel-toggle-panel");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QTemporaryDir run;
    QFile::setPermissions(run.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.path());
    const auto runToEnd = [&](QProcess& toggle, const QString& path) {
        toggle.setProcessEnvironment(env);
        toggle.start(path, {});
        // This thread's event loop must run for the running copy to answer.
        QDeadlineTimer deadline(15000);
        while (toggle.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    {
        SingleInstance running(SingleInstance::Paths{run.filePath(QStringLiteral("zumvel.sock")),
                                                     run.filePath(QStringLiteral("zumvel.lock"))});
        ASSERT_EQ(running.claim({}), SingleInstance::Outcome::first);
        QSignalSpy received(&running, &SingleInstance::requestReceived);
        const qint64 before =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        QProcess toggle;
        runToEnd(toggle, program);
        const qint64 after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        ASSERT_EQ(toggle.state(), QProcess::NotRunning);
        EXPECT_EQ(toggle.exitCode(), 0) << toggle.readAllStandardError().toStdString();
        ASSERT_TRUE(received.count() == 1 || received.wait(5000));
        const Request request = received.takeFirst().at(0).value<Request>();
        EXPECT_EQ(request.kind, Kind::togglePanel);
        EXPECT_GE(request.pressedAtMs, before);
        EXPECT_LE(request.pressedAtMs, after);
    }
    // No copy running: the application beside the program (a stand-in here) is started to toggle.
    QTemporaryDir installed;
    ASSERT_TRUE(QFile::copy(program, installed.filePath(QStringLiteral("zumvel-toggle-panel"))));
    QFile::setPermissions(installed.filePath(QStringLiteral("zumvel-toggle-panel")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile standIn(installed.filePath(QStringLiteral("zumvel")));
    ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
    standIn.write(
        QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(installed.filePath(QStringLiteral("ran"))).toUtf8());
    standIn.close();
    standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess toggle;
    runToEnd(toggle, installed.filePath(QStringLiteral("zumvel-toggle-panel")));
    EXPECT_EQ(toggle.exitCode(), 0);
    QFile ran(installed.filePath(QStringLiteral("ran")));
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll(), QByteArrayLiteral("--toggle-panel\n"));
}

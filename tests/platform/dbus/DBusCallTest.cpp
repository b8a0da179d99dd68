// Whether a bus greets a client, asked without Qt's connect: a daemon on a socket path or an
// abstract name does, at once; a socket that takes the connection and never answers, or none at
// the address, does not, by the deadline.
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/dbus/DBusCall.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A dbus-daemon listening on an abstract socket name; its address once it has started.
QString startAbstractBus(QProcess& daemon, const QTemporaryDir& dir) {
    TestSupport::writeFile(dir.filePath(QStringLiteral("bus.conf")),
                           QStringLiteral("<busconfig><type>session</type><listen>unix:abstract=/tmp/zumvel-test-%1"
                                          "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                               .arg(QUuid::createUuid().toString(QUuid::Id128))
                               .toUtf8());
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + dir.filePath(QStringLiteral("bus.conf")),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForReadyRead(10000))
        return {};
    return QString::fromUtf8(daemon.readLine()).trimmed();
}

TEST(DBusCallTest, ABusGreetsWhereADaemonListensAndNowhereElseByTheDeadline) {
    using std::chrono::milliseconds;
    PrivateSessionBus onPath;
    ASSERT_TRUE(onPath.isRunning());
    QTemporaryDir dir;
    QProcess abstractDaemon;
    const QString onAbstract = startAbstractBus(abstractDaemon, dir);
    ASSERT_TRUE(onAbstract.startsWith(u"unix:abstract=")) << onAbstract.toStdString();
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
    const struct {
        const char* name;
        QString address;
        bool greets;
    } cases[] = {
        {"a daemon on a socket path", onPath.address(), true},
        {"a daemon on an abstract name", onAbstract, true},
        {"the daemon second in the address",
         QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")) + u';' + onPath.address(), true},
        {"a socket that never answers", QStringLiteral("unix:path=") + silent.fullServerName(), false},
        {"nothing at the address", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), false},
        {"a transport other than unix sockets", QStringLiteral("tcp:host=127.0.0.1,port=1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer since;
        since.start();
        EXPECT_EQ(await(DBusCall::greets(c.address, milliseconds(1000))), c.greets);
        EXPECT_LT(since.elapsed(), 1000 + TestSupport::heldLoopMs);
    }
    abstractDaemon.kill();
    abstractDaemon.waitForFinished(5000);
}

}  // namespace

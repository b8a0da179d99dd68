#include "openclaw/OpenClawSSHTunnelManager.h"

#include "OpenClawTestGateway.h"
#include "ScriptedHttpServer.h"
#include "SshTestServer.h"
#include "TestSupport.h"
#include "config/LocalizationManager.h"
#include "openclaw/OpenClawClient.h"
#include "platform/core/OpenFileLimit.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/InMemorySecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace {

using Manager = OpenClawSSHTunnelManager;
using Kind = Manager::TunnelError::Kind;

TEST(OpenClawSSHTunnelManagerTest, ServerAddressesAndUserNames) {
    const std::pair<const char*, const char*> addresses[] = {
        {"  ssh://deploy@203.0.113.10/ ", "203.0.113.10"},
        {"a@b@host.example//", "host.example"},
        {"https://host:2222", "host:2222"},
        {"ssh://", ""},
        {"ws://ws://x", "ws://x"},
    };
    for (const auto& [input, expected] : addresses)
        EXPECT_EQ(Manager::normalizeServerAddress(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;

    const QStringList names = Manager::candidateUsernames(QStringLiteral(" ubuntu "));
    EXPECT_EQ(names.size(), 13);
    EXPECT_EQ(names.first(), QStringLiteral("ubuntu"));
    EXPECT_EQ(names.count(QStringLiteral("ubuntu")), 1);
    EXPECT_EQ(Manager::candidateUsernames(QStringLiteral("deploy")).first(), QStringLiteral("deploy"));
    EXPECT_EQ(Manager::candidateUsernames(QString()).size(), 13);
}

TEST(OpenClawSSHTunnelManagerTest, ArgumentListsAndRefusedDestinations) {
    const auto command = Manager::sshCommandArguments({QStringLiteral("host:2222"), QStringLiteral("root"), QString()},
                                                      QStringLiteral("echo 'hi'"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command.value(), (QStringList{"-o",
                                            "ConnectTimeout=10",
                                            "-o",
                                            "StrictHostKeyChecking=accept-new",
                                            "-o",
                                            "BatchMode=yes",
                                            "-o",
                                            "LogLevel=ERROR",
                                            "-o",
                                            "ServerAliveInterval=5",
                                            "-o",
                                            "ServerAliveCountMax=3",
                                            "-o",
                                            "ControlMaster=no",
                                            "-o",
                                            "ControlPath=none",
                                            "-o",
                                            "ForkAfterAuthentication=no",
                                            "-o",
                                            "RemoteCommand=none",
                                            "-o",
                                            "PermitLocalCommand=no",
                                            "-p",
                                            "2222",
                                            "--",
                                            "root@host",
                                            "sh -lc 'echo '\"'\"'hi'\"'\"''"}));
    const auto tunnel = Manager::sshTunnelArguments(
        {QStringLiteral("[::1]:22"), QStringLiteral("ubuntu"), QStringLiteral("/k/id")}, 4000, 18789);
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel.value(), (QStringList{"-N",
                                           "-L",
                                           "127.0.0.1:4000:127.0.0.1:18789",
                                           "-o",
                                           "ExitOnForwardFailure=yes",
                                           "-o",
                                           "ServerAliveInterval=15",
                                           "-o",
                                           "ServerAliveCountMax=3",
                                           "-o",
                                           "ConnectTimeout=10",
                                           "-o",
                                           "StrictHostKeyChecking=accept-new",
                                           "-o",
                                           "BatchMode=yes",
                                           "-o",
                                           "ClearAllForwardings=no",
                                           "-o",
                                           "LogLevel=INFO",
                                           "-o",
                                           "ControlMaster=no",
                                           "-o",
                                           "ControlPath=none",
                                           "-o",
                                           "ForkAfterAuthentication=no",
                                           "-i",
                                           "/k/id",
                                           "-o",
                                           "IdentitiesOnly=yes",
                                           "-p",
                                           "22",
                                           "--",
                                           "ubuntu@::1"}));

    // Bare IPv6 addresses are hosts as they stand; a port comes with the bracketed form.
    const std::pair<const char*, const char*> ipv6[] = {
        {"2001:db8::1", "root@2001:db8::1"}, {"::1", "root@::1"}, {"[2001:db8::1]", "root@2001:db8::1"}};
    for (const auto& [host, destination] : ipv6) {
        const auto arguments = Manager::sshCommandArguments({host, QStringLiteral("root"), QString()}, "exit 0");
        ASSERT_TRUE(arguments) << host;
        EXPECT_FALSE(arguments.value().contains(QStringLiteral("-p"))) << host;
        EXPECT_EQ(arguments.value().at(arguments.value().size() - 2), QString::fromUtf8(destination)) << host;
    }

    const std::pair<const char*, const char*> refused[] = {
        {"host", "-oProxyCommand=touch /tmp/x"},
        {"-oProxyCommand=x", "root"},
        {"host name", "root"},
        {"host", "ro ot"},
        {"host:abc", "root"},
        {"a:b:c", "root"},
        {"host:", "root"},
        {"host:70000", "root"},
        {"host", "a@b"},
        {"-::1", "root"},
        {":: 1", "root"},
        {"::1\n", "root"},
        {"fe80::1%eth0 -oProxyCommand=x", "root"},
    };
    for (const auto& [host, user] : refused) {
        const auto arguments =
            Manager::sshCommandArguments({QString::fromUtf8(host), QString::fromUtf8(user), QString()}, "exit 0");
        ASSERT_FALSE(arguments) << host << " / " << user;
        EXPECT_EQ(arguments.error().kind, Kind::launchFailed);
        EXPECT_EQ(arguments.error().description(), QStringLiteral("SSH 服务器地址或用户名无效。"));
    }
}

TEST(OpenClawSSHTunnelManagerTest, RemotePortsFailureTextsAndErrors) {
    const std::pair<const char*, int> ports[] = {
        {R"({"gateway":{"port":28789}})", 28789},
        {R"({"gateway":{"port":0}})", 18789},
        {R"({"gateway":{"port":-5}})", 18789},
        {R"({"gateway":{"port":"1"}})", 18789},
        {R"({"gateway":{}})", 18789},
        {R"({"gateway":{"port":2000.9}})", 2000},
        {R"({"gateway":3})", 18789},
        {"{}", 18789},
    };
    for (const auto& [json, port] : ports)
        EXPECT_EQ(Manager::remoteGatewayPort(QJsonDocument::fromJson(json).object()), port) << json;
    EXPECT_EQ(Manager::remoteGatewayPort(std::nullopt), 18789);

    EXPECT_TRUE(Manager::isAuthenticationFailure(QStringLiteral("root@h: Permission denied (publickey).")));
    EXPECT_TRUE(Manager::isConnectionFailure(QStringLiteral("Host key verification failed.")));
    EXPECT_TRUE(Manager::isConnectionFailure(QStringLiteral("ssh: connect to host h port 22: Connection refused")));
    EXPECT_FALSE(Manager::isConnectionFailure(QStringLiteral("cat: permission bits odd")));

    EXPECT_EQ(Manager::TunnelError::launchFailed(QStringLiteral("  ")).description(),
              QStringLiteral("SSH 隧道启动失败。"));
    EXPECT_EQ(Manager::TunnelError::launchFailed(QStringLiteral(" x\n")).description(), QStringLiteral(" x\n"));
    EXPECT_EQ((Manager::TunnelError{Kind::noLocalPort, {}}.description()),
              QStringLiteral("未能分配本地 SSH 隧道端口。"));
    // The command that clears a changed host key is a Markdown code span, whatever backticks it holds.
    EXPECT_TRUE((Manager::TunnelError{Kind::hostKeyChanged, QStringLiteral("ssh-keygen -R 'h'")}.description())
                    .contains(QStringLiteral("请执行 `ssh-keygen -R 'h'` 清除旧密钥后重试。")));
    EXPECT_TRUE(
        (Manager::TunnelError{Kind::hostKeyChanged, QStringLiteral("ssh-keygen -f \"/a`b\" -R h`")}.description())
            .contains(QStringLiteral("请执行 `` ssh-keygen -f \"/a`b\" -R h` `` 清除旧密钥后重试。")));
}

// What the application says about ssh's refusals follows the interface language; ssh's own words,
// and the command that clears a changed host key, stay as they are.
TEST(OpenClawSSHTunnelManagerTest, ThePassphraseNoteAndTheChangedHostKeyFollowTheInterfaceLanguage) {
    using Kind = Manager::TunnelError::Kind;
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    LocalizationManager texts(settings, [] { return QStringList{QStringLiteral("en-US")}; });
    struct Case {
        AppLanguage language;
        const char* passphraseNote;
        const char* hostKeyStart;
        const char* hostKeyEnd;
    };
    const Case cases[] = {
        {AppLanguage::zhHans, "这把 SSH 私钥设有密码，本应用无法输入密码", "服务器的 SSH 主机密钥与本机记录的不一致",
         " 清除旧密钥后重试。"},
        {AppLanguage::en, "This SSH private key is protected by a passphrase, which this app cannot enter",
         "The SSH host key of the server differs", " to remove the old key, then try again."},
        {AppLanguage::ja, "この SSH 秘密鍵にはパスフレーズが設定されていますが", "サーバーの SSH ホスト鍵が",
         " を実行して古い鍵を削除してから再試行してください。"},
    };
    const QString refusal = QStringLiteral("root@h: Permission denied (publickey).");
    const QString command = QStringLiteral("ssh-keygen -R '[h]:2222'");
    for (const Case& c : cases) {
        SCOPED_TRACE(AppLanguages::rawValue(c.language).toStdString());
        texts.setLanguage(c.language);
        const QString passphrase = Manager::TunnelError{Kind::passphraseProtectedKey, refusal}.description(texts);
        EXPECT_TRUE(passphrase.startsWith(refusal + QLatin1Char('\n') + QString::fromUtf8(c.passphraseNote)))
            << qPrintable(passphrase);
        const QString hostKey = Manager::TunnelError{Kind::hostKeyChanged, command}.description(texts);
        EXPECT_TRUE(hostKey.startsWith(QString::fromUtf8(c.hostKeyStart))) << qPrintable(hostKey);
        EXPECT_TRUE(hostKey.endsWith(QLatin1Char('`') + command + QLatin1Char('`') + QString::fromUtf8(c.hostKeyEnd)))
            << qPrintable(hostKey);
        if (c.language != AppLanguage::zhHans) {
            EXPECT_FALSE(passphrase.contains(QStringLiteral("私钥")) || hostKey.contains(QStringLiteral("请执行")))
                << "Chinese in another interface language";
        }
    }
    // Without the interface's texts: Chinese, as every other text of the tunnel.
    texts.setLanguage(AppLanguage::zhHans);
    EXPECT_EQ((Manager::TunnelError{Kind::hostKeyChanged, command}.description()),
              (Manager::TunnelError{Kind::hostKeyChanged, command}.description(texts)));
}

TEST(OpenClawSSHTunnelManagerTest, PrivateKeyPermissions) {
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("open_key"));
    const QString strict = dir.filePath(QStringLiteral("strict_key"));
    TestSupport::writeFile(open, "key");
    TestSupport::writeFile(strict, "key");
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(strict, QFile::ReadOwner);
    ASSERT_TRUE(Manager::ensurePrivateKeyPermissions(QStringLiteral(" ") + open));
    EXPECT_EQ(QFile::permissions(open) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(Manager::ensurePrivateKeyPermissions(strict));
    EXPECT_EQ(QFile::permissions(strict) & 0x7077, QFile::ReadOwner);
    const auto missing = Manager::ensurePrivateKeyPermissions(dir.filePath(QStringLiteral("none")) + "  ");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(), QStringLiteral("未找到 SSH 私钥文件：") + dir.filePath("none"));
    EXPECT_TRUE(Manager::ensurePrivateKeyPermissions(QString()));

    Manager manager;
    const auto incomplete = manager.resolveCloudGateway(QStringLiteral("ssh://"), {}, open);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().description(), QStringLiteral("请先填写云服务器 IP 和 SSH 私钥文件。"));
}

// The application raises its soft open-file limit; ssh, as every child, starts with the one the
// application started with.
TEST(OpenClawSSHTunnelManagerTest, SSHStartsWithTheOpenFileLimitTheApplicationStartedWith) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const rlimit desktop{1024, limit.rlim_max == RLIM_INFINITY ? 4096 : limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
    ASSERT_TRUE(OpenFileLimit::raiseSoftToHard());
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("limits"));
    const QString program = dir.filePath(QStringLiteral("ssh"));
    TestSupport::writeFile(
        program, QStringLiteral("#!/bin/sh\ngrep 'Max open files' /proc/$$/limits > '%1'\n").arg(report).toUtf8());
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Manager::setSSHProgram(program);
    const auto login = Manager::verifySSHLogin({QStringLiteral("203.0.113.5"), QStringLiteral("root"), {}});
    Manager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
    EXPECT_TRUE(login);
    const QList<QByteArray> words = TestSupport::readFile(report).simplified().split(' ');
    ASSERT_EQ(words.size(), 6);
    EXPECT_EQ(words[3], "1024");
}

// An "SSH server" that sends its banner and then says nothing more: ssh waits on it until
// its own limits, or a kill, end it.
struct StallingSSHServer {
    QTcpServer server;
    int connections = 0;
    bool listen() {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                socket->write("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }
};

// Against a real sshd on loopback; the "remote" gateway is a local HTTP server.
class SSHTunnelTest : public ::testing::Test {
protected:
    SshTestServer sshd;
    ScriptedHttpServer gateway{[](const auto&) { return ScriptedHttpServer::Response::json(200, R"({"ok":true})"); }};

    void SetUp() override {
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        ASSERT_TRUE(gateway.listen());
        Manager::setSSHProgram(sshd.sshWrapper());
    }
    void TearDown() override {
        Manager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
        Manager::setCommandTimeLimitMs(Manager::defaultCommandTimeLimitMs);
    }

    void writeRemoteConfig(const QByteArray& json) {
        TestSupport::writeFile(sshd.remoteHome() + QStringLiteral("/.openclaw/openclaw.json"), json);
    }

    // Runs a blocking call off the GUI thread while the event loop keeps going.
    template <class F>
    auto offThread(F&& call) {
        auto future = QtConcurrent::run(std::forward<F>(call));
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return future.result();
    }

    static bool reaches(const QString& wsAddress) {
        QUrl url(wsAddress);
        url.setScheme(QStringLiteral("http"));
        url.setPath(QStringLiteral("/health"));
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(url));
        const bool ok =
            QTest::qWaitFor([&] { return reply->isFinished(); }, 10000) && reply->readAll().contains("\"ok\"");
        delete reply;
        return ok;
    }
};

TEST_F(SSHTunnelTest, AutoMatchSkipsRefusedNamesAndStopsAtHostKeyTrouble) {
    const auto matched =
        offThread([&] { return Manager::autoMatchSSHUsername(sshd.address(), QString(), sshd.clientKeyPath()); });
    ASSERT_TRUE(matched) << matched.error().description().toStdString();
    EXPECT_EQ(matched.value(), QStringLiteral("root"));  // "ubuntu" does not exist here

    // A changed host key ends the search at the first name, told in one sentence.
    TestSupport::writeFile(sshd.knownHostsPath(),
                           QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 "
                                          "AAAAC3NzaC1lZDI1NTE5AAAAIBl7WYzYqS+Qc1t5o0eyZy7aAk5M8J3gBJ6lwDgTj3xV\n")
                               .arg(sshd.port())
                               .toUtf8());
    const auto changed = offThread(
        [&] { return Manager::autoMatchSSHUsername(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, Kind::hostKeyChanged) << changed.error().description().toStdString();
    EXPECT_TRUE(changed.error().description().contains(QStringLiteral("[127.0.0.1]:%1").arg(sshd.port())))
        << changed.error().description().toStdString();
}

TEST_F(SSHTunnelTest, ForwardsToTheRemoteGatewayReusesAndStops) {
    writeRemoteConfig(
        QStringLiteral(R"({"gateway":{"port":%1,"auth":{"token":"secret-token"}}})").arg(gateway.port()).toUtf8());
    Manager manager;
    const auto first = offThread([&] {
        return manager.resolveCloudGateway(QStringLiteral("ssh://") + sshd.address() + "/",
                                           QStringLiteral("nobody-here"), sshd.clientKeyPath());
    });
    ASSERT_TRUE(first) << first.error().description().toStdString();
    EXPECT_EQ(first.value().sshUsername, QStringLiteral("root"));
    EXPECT_EQ(first.value().serverAddress, sshd.address());
    ASSERT_TRUE(first.value().remoteGatewayJSON);
    EXPECT_EQ(Manager::remoteGatewayPort(first.value().remoteGatewayJSON), gateway.port());
    EXPECT_TRUE(reaches(first.value().gatewayAddress));

    // The same server and key: the running tunnel, no new ssh.
    const auto again =
        offThread([&] { return manager.resolveCloudGateway(sshd.address(), QString(), sshd.clientKeyPath()); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().gatewayAddress, first.value().gatewayAddress);
    EXPECT_EQ(again.value().remoteGatewayJSON, first.value().remoteGatewayJSON);

    // Another key path: the old tunnel goes, a new one comes.
    const QString otherKey = sshd.folder() + QStringLiteral("/copy_of_key");
    QFile::copy(sshd.clientKeyPath(), otherKey);
    const auto replaced =
        offThread([&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), otherKey); });
    ASSERT_TRUE(replaced) << replaced.error().description().toStdString();
    EXPECT_NE(replaced.value().gatewayAddress, first.value().gatewayAddress);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !Manager::isLocalPortOpen(QUrl(first.value().gatewayAddress).port()); }, 5000));
    EXPECT_TRUE(reaches(replaced.value().gatewayAddress));

    manager.stopTunnel();
    EXPECT_FALSE(manager.isTunnelRunning());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !Manager::isLocalPortOpen(QUrl(replaced.value().gatewayAddress).port()); }, 5000));
    manager.stopTunnel();  // nothing running: harmless
}

// Preparations that overlap (a send while a settings change prepares too) share
// one tunnel: the later one waits and reuses it instead of replacing it.
TEST_F(SSHTunnelTest, OverlappingPreparationsShareOneTunnel) {
    Manager manager;
    auto first = QtConcurrent::run(
        [&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    auto second = QtConcurrent::run(
        [&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    while (!first.isFinished() || !second.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(first.result()) << first.result().error().description().toStdString();
    ASSERT_TRUE(second.result()) << second.result().error().description().toStdString();
    EXPECT_EQ(first.result().value().gatewayAddress, second.result().value().gatewayAddress);
    EXPECT_TRUE(manager.isTunnelRunning());
}

TEST_F(SSHTunnelTest, WithoutARemoteConfigurationTheDefaultPortIsForwarded) {
    Manager manager;
    const auto resolved = offThread(
        [&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    ASSERT_TRUE(resolved) << resolved.error().description().toStdString();
    EXPECT_FALSE(resolved.value().remoteGatewayJSON);
    EXPECT_TRUE(manager.isTunnelRunning());
}

// Lines a user's ssh configuration often holds, read by the application's ssh as by the user's own
// ssh: through each, the tunnel reaches the gateway that the server's configuration names, a
// forward the server refuses is told as it happens (not taken for a gateway that does not answer
// yet), and no ssh is left once the tunnel is stopped and its manager is gone.
TEST_F(SSHTunnelTest, TheRoadWorksWhateverTheUsersSSHConfigurationSays) {
    struct Case {
        const char* name;
        QByteArray configuration;
        bool userConnected = false;  // the user's own ssh is connected to the server
        // The server as the user names it, a host of the configuration, which gives the key too;
        // by default its address, with the key given in the settings.
        QString alias = {};
    };
    const QByteArray sharing =
        "ControlMaster auto\nControlPersist 10m\nControlPath " + sshd.folder().toUtf8() + "/master-%C\n";
    // Kept: the host's name, port and key, and the jump host it is reached through (whose ssh ssh
    // starts itself, with the configuration alone).
    const QByteArray port = QByteArray::number(sshd.port());
    const QByteArray throughJumpHost = QByteArrayList{"Host cloud-box",
                                                      "  HostName 127.0.0.1",
                                                      "  Port " + port,
                                                      "  ProxyJump jump-box",
                                                      "Host jump-box",
                                                      "  HostName 127.0.0.1",
                                                      "  Port " + port,
                                                      "  User root",
                                                      "Host *",
                                                      "  IdentityFile " + sshd.clientKeyPath().toUtf8(),
                                                      "  UserKnownHostsFile " + sshd.knownHostsPath().toUtf8(),
                                                      "  StrictHostKeyChecking accept-new",
                                                      ""}
                                           .join('\n');
    const Case cases[] = {
        {"a host reached through a jump host", throughJumpHost, false, QStringLiteral("cloud-box")},
        {"a shared connection kept after use", sharing},
        {"a shared connection that the user's ssh holds", sharing, true},
        {"errors only", "LogLevel ERROR\n"},
        {"no messages", "LogLevel QUIET\n"},
        // Each of these lines alone breaks the road.
        {"a session of the user's own on the server",
         "Host 127.0.0.1\n  RemoteCommand tmux new -A -s main\n  RequestTTY yes\n  PermitLocalCommand yes\n"
         "  LocalCommand echo logged in\n  ClearAllForwardings yes\n  ForkAfterAuthentication yes\n"},
    };
    const auto noClientLeft = qScopeGuard([&] {
        for (const qint64 pid : sshd.runningClients())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    QList<qint64> usersOwn;  // what the user's ssh left running, which is not the application's
    const auto noSSHLeft = [&](int port) {
        return TestSupport::waitUntil(
            [&] {
                const QList<qint64> running = sshd.runningClients();
                return std::equal(running.begin(), running.end(), usersOwn.begin(), usersOwn.end()) &&
                       !Manager::isLocalPortOpen(port);
            },
            10000);
    };
    const auto travel = [&](const Case& c) {
        TestSupport::writeFile(sshd.clientConfigPath(), c.configuration);
        if (c.userConnected) {
            // A command run by hand leaves the master of the user's connection behind it.
            QProcess usersSSH;
            usersSSH.setStandardInputFile(QProcess::nullDevice());
            usersSSH.start(sshd.sshWrapper(),
                           {"-i", sshd.clientKeyPath(), "-p", QString::number(sshd.port()), "root@127.0.0.1", "true"});
            ASSERT_TRUE(usersSSH.waitForFinished(30000) && usersSSH.exitCode() == 0)
                << usersSSH.readAllStandardError().toStdString();
            usersOwn = sshd.runningClients();
            ASSERT_EQ(usersOwn.size(), 1) << "the user's ssh left no master";
        }
        ScriptedHttpServer remoteGateway(
            [](const auto&) { return ScriptedHttpServer::Response::json(200, R"({"ok":true})"); });
        ASSERT_TRUE(remoteGateway.listen());
        const quint16 remotePort = remoteGateway.port();
        writeRemoteConfig(QStringLiteral(R"({"gateway":{"port":%1}})").arg(remotePort).toUtf8());

        auto manager = std::make_unique<Manager>();
        QString refusal;
        QObject::connect(manager.get(), &Manager::forwardRefused,
                         [&](const QString&, int, const QString& text) { refusal = text; });
        const auto resolved = offThread([&] {
            return c.alias.isEmpty()
                       ? manager->resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath())
                       : manager->resolveCloudGateway(c.alias, QStringLiteral("root"), QString());
        });
        ASSERT_TRUE(resolved) << resolved.error().description().toStdString();
        EXPECT_EQ(Manager::remoteGatewayPort(resolved.value().remoteGatewayJSON), remotePort);
        ASSERT_TRUE(reaches(resolved.value().gatewayAddress));

        // The gateway goes down: the next connection through the tunnel is refused by the server.
        remoteGateway.close();
        const int localPort = QUrl(resolved.value().gatewayAddress).port();
        QTcpSocket connection;
        QElapsedTimer clock;
        clock.start();
        connection.connectToHost(QHostAddress::LocalHost, quint16(localPort));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !refusal.isEmpty(); }, 15000)) << "no refusal was read";
        std::printf("[ cloud road ] %s: the refusal was read after %lld ms\n", c.name,
                    static_cast<long long>(clock.elapsed()));
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("open failed: connect failed"))) << qPrintable(refusal);

        manager->stopTunnel();
        EXPECT_TRUE(noSSHLeft(localPort)) << "an ssh outlived the stopped tunnel";
        manager.reset();
        EXPECT_TRUE(noSSHLeft(localPort)) << "an ssh outlived its manager";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        travel(c);
        for (const qint64 pid : sshd.runningClients())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        usersOwn.clear();
    }
}

// An ssh started where terminate is ignored ignores it too (it keeps an ignored signal ignored).
QString sshIgnoringTerminate(const SshTestServer& sshd) {
    const QString path = sshd.folder() + QStringLiteral("/ssh-ignoring-terminate");
    TestSupport::writeFile(path, "#!/bin/sh\ntrap '' TERM\nexec '" + sshd.sshWrapper().toUtf8() + "' \"$@\"\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A stopped tunnel's ssh goes, also one that ignores terminate, instead of holding its port for as
// long as the application runs.
TEST_F(SSHTunnelTest, AStoppedTunnelsSSHEndsEvenWhenItIgnoresTerminate) {
    writeRemoteConfig(QStringLiteral(R"({"gateway":{"port":%1}})").arg(gateway.port()).toUtf8());
    const auto noForwardLeft = qScopeGuard([&] {
        for (const qint64 pid : sshd.runningForwards())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    Manager::setSSHProgram(sshIgnoringTerminate(sshd));
    Manager manager;
    const auto resolved = offThread(
        [&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    ASSERT_TRUE(resolved) << resolved.error().description().toStdString();
    ASSERT_EQ(sshd.runningForwards().size(), 1);
    const int port = QUrl(resolved.value().gatewayAddress).port();
    manager.stopTunnel();
    EXPECT_FALSE(manager.isTunnelRunning());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return sshd.runningForwards().isEmpty() && !Manager::isLocalPortOpen(port); }, 10000))
        << "the stopped tunnel's ssh is still there";
}

// The application's end, a kill -9 that runs none of its teardown or a quit that does not wait for
// its children, ends the tunnel's ssh with it instead of leaving it alone, holding its port; also
// an ssh that ignores terminate. It still starts with the open-file limit the application started
// with.
TEST_F(SSHTunnelTest, TheTunnelsSSHEndsWithTheApplication) {
    writeRemoteConfig(QStringLiteral(R"({"gateway":{"port":%1}})").arg(gateway.port()).toUtf8());
    // The user's ssh shares its connections and keeps them after use, which no ssh of the
    // application may do.
    TestSupport::writeFile(sshd.clientConfigPath(), "ControlMaster auto\nControlPersist 10m\nControlPath " +
                                                        sshd.folder().toUtf8() + "/master-%C\n");
    const auto noForwardLeft = qScopeGuard([&] {
        for (const qint64 pid : sshd.runningClients())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const bool raisable = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 1024;
    struct End {
        const char* name;
        bool ignoresTerminate;
        bool quits;
    };
    for (const End& end : {End{"killed", false, false}, End{"killed, ssh ignoring terminate", true, false},
                           End{"quit", false, true}, End{"quit, ssh ignoring terminate", true, true}}) {
        SCOPED_TRACE(end.name);
        QProcess application;
        // The application starts with a desktop session's soft limit, which it raises.
        if (raisable) {
            application.setChildProcessModifier([] {
                rlimit desktop{};
                getrlimit(RLIMIT_NOFILE, &desktop);
                desktop.rlim_cur = 1024;
                setrlimit(RLIMIT_NOFILE, &desktop);
            });
        }
        application.start(TestSupport::helperPath(QStringLiteral("ssh_tunnel_holder")),
                          {end.ignoresTerminate ? sshIgnoringTerminate(sshd) : sshd.sshWrapper(), sshd.address(),
                           sshd.clientKeyPath()});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return application.canReadLine() || application.state() == QProcess::NotRunning; }, 60000));
        const QByteArray ready = application.readLine().trimmed();
        ASSERT_TRUE(ready.startsWith("ready "))
            << ready.toStdString() << application.readAllStandardError().toStdString();
        const int port = QUrl(QString::fromUtf8(ready.mid(6))).port();
        ASSERT_TRUE(reaches(QString::fromUtf8(ready.mid(6))));
        const QList<qint64> forwards = sshd.runningForwards();
        ASSERT_EQ(forwards.size(), 1);
        if (raisable) {
            const QList<QByteArray> limits =
                TestSupport::readFile(QStringLiteral("/proc/%1/limits").arg(forwards.first())).split('\n');
            const auto openFiles = std::find_if(
                limits.begin(), limits.end(), [](const QByteArray& line) { return line.startsWith("Max open files"); });
            ASSERT_NE(openFiles, limits.end());
            EXPECT_EQ(openFiles->simplified().split(' ').value(3), "1024") << openFiles->toStdString();
        }

        if (end.quits)
            application.closeWriteChannel();
        else
            ::kill(static_cast<pid_t>(application.processId()), SIGKILL);
        ASSERT_TRUE(application.waitForFinished(10000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return sshd.runningClients().isEmpty() && !Manager::isLocalPortOpen(port); }, 10000))
            << "an ssh outlived the application";
        for (const qint64 pid : sshd.runningClients())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// A manager let go while a preparation runs on a worker (the application quitting during a
// send, say) ends that preparation's ssh command and waits for it, instead of leaving the worker
// on a manager that is gone.
TEST_F(SSHTunnelTest, AManagerLetGoDuringAPreparationEndsItFirst) {
    StallingSSHServer stalling;
    ASSERT_TRUE(stalling.listen());
    auto manager = std::make_unique<Manager>();
    const QString server = stalling.address();
    auto preparation = QtConcurrent::run(
        [&manager, server, key = sshd.clientKeyPath()] { return manager->resolveCloudGateway(server, "root", key); });
    // Its probe is under way: ssh has reached the server, which says nothing after its banner.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stalling.connections > 0; }, 30000));
    manager.reset();
    // The preparation has let go of the manager; the pool's thread marks it finished as it
    // returns, a moment later on a loaded machine. Left to its own limit, the stalled probe would
    // run for many seconds.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return preparation.isFinished(); }, TestSupport::heldLoopMs));
    const auto prepared = preparation.result();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(), QStringLiteral("SSH 连接未能建立。"));
    EXPECT_EQ(stalling.connections, 1);  // no further name was tried
}

// A manager released while its preparation runs (its probe stalled on a silent server) or waits
// behind a busy pool returns at once with the event loop turning: the preparation is cancelled
// and takes the manager along when it ends.
TEST_F(SSHTunnelTest, AReleasedManagerReturnsAtOnceAndItsPreparationTakesItAlong) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "running");
        StallingSSHServer stalling;
        ASSERT_TRUE(stalling.listen());
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        if (queued)
            pool.start([&gate] { gate.acquire(); });
        QPointer<Manager> manager = new Manager();
        auto preparation = manager->resolveCloudGatewayAsync(stalling.address(), "root", sshd.clientKeyPath(), &pool);
        if (!queued) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return stalling.connections > 0; }, 30000));
        }

        TestSupport::EventLoopTurns loop;
        manager->release();
        const qint64 released = loop.elapsed();
        // It did not wait for its preparation to end: the manager goes only once that has ended,
        // through the event loop, which has not turned since.
        EXPECT_TRUE(manager);
        if (queued) {
            // Still waiting behind the busy pool: the manager stays until its preparation ends.
            EXPECT_FALSE(preparation.isFinished());
            gate.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return preparation.isFinished() && !manager; }, 10000));
        loop.stop();
        RecordProperty(queued ? "queued_release_ms" : "running_release_ms", std::to_string(released));
        EXPECT_LT(loop.longestWait(), TestSupport::heldLoopMs);
        const auto prepared = preparation.result();
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().description(), QStringLiteral("SSH 连接未能建立。"));
        EXPECT_EQ(stalling.connections, queued ? 0 : 1);
    }
}

// A preparation still queued behind a busy pool when its manager is let go: the manager waits
// for it, and it fails with the connection text instead of running on a manager that is gone.
TEST(OpenClawSSHTunnelManagerTest, APreparationQueuedWhenItsManagerGoesIsWaitedForAndFails) {
    StallingSSHServer stalling;  // were the task to start before the manager closes, its probe would stall here
    ASSERT_TRUE(stalling.listen());
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore gate;
    pool.start([&gate] { gate.acquire(); });
    auto manager = std::make_unique<Manager>();
    auto preparation = manager->resolveCloudGatewayAsync(stalling.address(), "root", QString(), &pool);
    QSemaphore gone;
    bool finishedWhenGone = false;
    QObject::connect(manager.get(), &QObject::destroyed, [&] {
        // Qt marks the task finished a moment after its function, which holds the count the
        // manager waits for, is gone: the manager may go first by that moment. A task the
        // manager did not wait for would not even have started (the gate opens after this).
        for (QDeadlineTimer moment(500); !preparation.isFinished() && !moment.hasExpired();)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finishedWhenGone = preparation.isFinished();
        gone.release();
    });
    // The pool's thread frees up once the manager is gone, which it must not be while the task
    // waits: a manager that does wait is given a while first, and then the task can run.
    std::thread opener([&] {
        gone.tryAcquire(1, 1500);
        gate.release();
    });
    manager.reset();
    opener.join();
    EXPECT_TRUE(finishedWhenGone);
    const auto prepared = preparation.result();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(), QStringLiteral("SSH 连接未能建立。"));
}

// A one-off ssh command that never ends (a server that stalls after its banner, a login
// profile that never returns) is killed at its time limit with the connection failure text,
// and the next preparation goes ahead.
TEST_F(SSHTunnelTest, StalledCommandsEndAtTheirLimitAndTheNextPreparationProceeds) {
    StallingSSHServer stalling;
    ASSERT_TRUE(stalling.listen());
    const QString stalledAddress = stalling.address();

    // The limits leave room for a real login on a busy machine; the profile marks that it ran.
    struct Case {
        const char* name;
        QString server;
        QByteArray profile;  // the remote login profile
        int limitMs;
    };
    const Case cases[] = {
        {"banner, then silence", stalledAddress, {}, 1500},
        // Long enough to outlast the test; it ends by itself afterwards.
        {"login profile that never returns", sshd.address(), "touch profile-ran\nsleep 120\n", 10000},
    };
    Manager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager::setCommandTimeLimitMs(c.limitMs);
        const QString marker = sshd.remoteHome() + QStringLiteral("/profile-ran");
        QFile::remove(marker);
        const QString profile = sshd.remoteHome() + QStringLiteral("/.profile");
        QFile::remove(profile);
        if (!c.profile.isEmpty())
            TestSupport::writeFile(profile, c.profile);

        QElapsedTimer clock;
        clock.start();
        const auto matched =
            offThread([&] { return Manager::autoMatchSSHUsername(c.server, "root", sshd.clientKeyPath()); });
        EXPECT_LT(clock.elapsed(), c.limitMs + 10000);  // the limit ended it, with room for a loaded machine
        ASSERT_FALSE(matched);
        EXPECT_EQ(matched.error().description(), QStringLiteral("SSH 连接未能建立。"));
        EXPECT_EQ(QFile::exists(marker), !c.profile.isEmpty());

        // The probe of a preparation ends the same way, and no name after the first is tried.
        clock.restart();
        const auto prepared =
            offThread([&] { return manager.resolveCloudGateway(c.server, "root", sshd.clientKeyPath()); });
        EXPECT_LT(clock.elapsed(), c.limitMs + 10000);  // the limit ended it, with room for a loaded machine
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().description(), QStringLiteral("SSH 连接未能建立。"));
        EXPECT_FALSE(manager.isTunnelRunning());
    }

    // A stalled preparation holds the next one back only until its limit. A command reads the
    // limit as it starts: the next one, held back until the stalled one ends, has the
    // application's own, which a real login on a busy machine fits in.
    constexpr int kStallLimitMs = 10000;
    Manager::setCommandTimeLimitMs(kStallLimitMs);
    QFile::remove(sshd.remoteHome() + QStringLiteral("/.profile"));
    QElapsedTimer clock;
    clock.start();
    const int before = stalling.connections;
    auto stalled =
        QtConcurrent::run([&] { return manager.resolveCloudGateway(stalledAddress, "root", sshd.clientKeyPath()); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return stalling.connections > before; }, 10000));
    Manager::setCommandTimeLimitMs(Manager::defaultCommandTimeLimitMs);
    auto next =
        QtConcurrent::run([&] { return manager.resolveCloudGateway(sshd.address(), "root", sshd.clientKeyPath()); });
    while (!stalled.isFinished() || !next.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(stalled.result());
    ASSERT_TRUE(next.result()) << next.result().error().description().toStdString();
    EXPECT_LT(clock.elapsed(), kStallLimitMs + Manager::defaultCommandTimeLimitMs + 10000);
    EXPECT_TRUE(manager.isTunnelRunning());
    manager.stopTunnel();
}

// The whole cloud road against the real gateway of the test run, which listens on
// loopback like a cloud server's: the remote configuration read over ssh names its
// port and token, and a client connects and runs an agent through the forward.
TEST_F(SSHTunnelTest, ForwardsToTheRealGateway) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    writeRemoteConfig(TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json")));
    Manager manager;
    const auto resolved = offThread(
        [&] { return manager.resolveCloudGateway(sshd.address(), QStringLiteral("root"), sshd.clientKeyPath()); });
    ASSERT_TRUE(resolved) << resolved.error().description().toStdString();
    EXPECT_EQ(Manager::remoteGatewayPort(resolved.value().remoteGatewayJSON), QUrl(gateway->url).port());

    QTemporaryDir home;
    InMemorySecretStore secrets;
    SettingsStore settings(home.filePath(QStringLiteral("settings.json")));
    OpenClawClient::Options options;
    options.connectTimeoutMs = 30000;
    options.homeDirectory = home.path();
    options.secrets = &secrets;
    options.settings = &settings;
    OpenClawClient client(options);
    ASSERT_TRUE(client.setActiveGateway(resolved.value().gatewayAddress, resolved.value().remoteGatewayJSON,
                                        resolved.value().serverAddress));
    client.setBoundChatSessionID(QUuid::createUuid());
    const auto connected = await(client.waitUntilConnected(30000));
    ASSERT_TRUE(connected) << connected.error().description().toStdString();

    QString completion;
    QString error;
    const auto sent = await(client.send(
        QStringLiteral("through the tunnel"), {}, [](const QString&) {}, [](const QString&) {},
        [&](const QString& text, const std::optional<QString>&) { completion = text; },
        [&](const QString& message) { error = message; }));
    ASSERT_TRUE(sent) << sent.error().description().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !completion.isEmpty() || !error.isEmpty(); }, 60000));
    EXPECT_EQ(completion, QStringLiteral("Echo: through the tunnel. Images: 0. Files: none.")) << error.toStdString();

    client.tearDownQuietly();
    manager.stopTunnel();
    EXPECT_FALSE(manager.isTunnelRunning());
}

}  // namespace

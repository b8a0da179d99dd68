// The cloud agent: the gateway of the test run reached through an SSH forward from a real
// sshd on loopback, whose remote HOME holds that gateway's configuration, as a server would.
#include "ConnectionRelay.h"
#include "ConversationFixture.h"
#include "OpenClawTestGateway.h"
#include "ScriptedGatewayServer.h"
#include "SshRefusalTexts.h"
#include "SshTestServer.h"
#include "config/LocalizationManager.h"
#include "markdown/ConversationAttributedTextBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>

using ConversationTest::waitUntil;

namespace {

constexpr int kRunLimitMs = 60000;
const QString kCloudConnecting = QStringLiteral("正在连接云端 OpenClaw，可能需要几秒钟。");
const QString kCloudFailed = QStringLiteral("云端 OpenClaw 连接失败：");

class PanelStateCloudTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        OpenClawSSHTunnelManager::setSSHProgram(sshd.sshWrapper());
    }
    void TearDown() override {
        ConversationFixture::TearDown();
        OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
    }

    // Selects the cloud agent on the test server (or `server`) with this key and makes a state over
    // it.
    void useCloud(const QString& keyPath, const SshTestServer* server = nullptr) {
        state.reset();
        const auto saved =
            config->saveAgentConfig(OpenClawAgent::cloudID, QString(), true, (server ? *server : sshd).address(),
                                    QStringLiteral("root"), keyPath);
        ASSERT_TRUE(saved);
        config->selectOpenClawAgent(OpenClawAgent::cloudID);
        ASSERT_EQ(config->selectedChatTargetID(), OpenClawAgent::cloudID);
        state = makeState();
    }

    // The remote HOME holds the test gateway's configuration, as on its server; with `port`, the
    // gateway is reached on that port (a relay in front of it) instead.
    void serveGatewayConfig(const OpenClawTestGateway& gateway, std::optional<quint16> port = std::nullopt) {
        QByteArray config =
            TestSupport::readFile(QDir(gateway.home).filePath(QStringLiteral(".openclaw/openclaw.json")));
        if (port) {
            QJsonObject root = QJsonDocument::fromJson(config).object();
            QJsonObject server = root.value(QStringLiteral("gateway")).toObject();
            server.insert(QStringLiteral("port"), int(*port));
            root.insert(QStringLiteral("gateway"), server);
            config = QJsonDocument(root).toJson();
        }
        TestSupport::writeFile(sshd.remoteHome() + QStringLiteral("/.openclaw/openclaw.json"), config);
    }

    // The remote HOME of `server` holds a configuration that puts the gateway on `port`.
    static void serveGatewayPort(const SshTestServer& server, quint16 port) {
        TestSupport::writeFile(server.remoteHome() + QStringLiteral("/.openclaw/openclaw.json"),
                               QStringLiteral(R"({"gateway":{"port":%1,"auth":{"token":"cloud-token"}},)"
                                              R"("agents":{"defaults":{"model":{"primary":"acme/plain"}}}})")
                                   .arg(port)
                                   .toUtf8());
    }

    // The chat shows the failure as Markdown: the command that clears the old host key keeps its
    // straight quotes there, so that it can be copied into a shell.
    void expectCommandShownAsTyped(const ChatMessage& reply) {
        const auto [before, after] = SshRefusalTexts::aroundHostKeyCommand(LocalizationManager(*settings));
        const qsizetype from = reply.text.indexOf(before) + before.size();
        ASSERT_TRUE(from >= before.size() && reply.text.endsWith(after)) << qPrintable(reply.text);
        QString command = reply.text.mid(from, reply.text.size() - after.size() - from);
        while (command.startsWith(QLatin1Char('`')) && command.endsWith(QLatin1Char('`')))
            command = command.mid(1, command.size() - 2);
        ASSERT_TRUE(command.startsWith(QStringLiteral("ssh-keygen ")) &&
                    (command.contains(QLatin1Char('"')) || command.contains(QLatin1Char('\''))))
            << qPrintable(command);
        const QString shown =
            ConversationAttributedTextBuilder::attributedTextForMarkdown(reply.text, reply.isError, false, 16).string();
        EXPECT_TRUE(shown.contains(command)) << qPrintable(shown);
        for (const QChar curly : {QChar(0x2018), QChar(0x2019), QChar(0x201C), QChar(0x201D)})
            EXPECT_FALSE(shown.contains(curly)) << qPrintable(shown);
    }

    SshTestServer sshd;
};

TEST_F(PanelStateCloudTest, QuestionIsAnsweredThroughTheTunnelAndSaved) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    useCloud(sshd.clientKeyPath());

    state->setQuestionInput(QStringLiteral("through the cloud"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));

    const ChatMessage reply = state->messages().last();
    ASSERT_FALSE(reply.isError) << qPrintable(reply.text);
    EXPECT_EQ(reply.text, QStringLiteral("Echo: through the cloud. Images: 0. Files: none."));
    // Reached through the local end of the forward, with the remote gateway's token.
    EXPECT_TRUE(tunnels.isTunnelRunning());
    const QUrl used(openClaw->configuredGatewayAddress());
    EXPECT_EQ(used.host(), QStringLiteral("127.0.0.1"));
    EXPECT_NE(used.port(), QUrl(gateway->url).port());
    EXPECT_EQ(openClaw->boundChatSessionID(), sessionID);

    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.first().text, QStringLiteral("through the cloud"));
    EXPECT_EQ(saved.last().text, reply.text);
}

// A quit or a sign-out while the cloud agent's reply streams: a start shows what was shown of it
// with the line of a reply cut short under it.
TEST_F(PanelStateCloudTest, AQuitMidReplyLeavesWhatWasShownSayingItWasCutShort) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    useCloud(sshd.clientKeyPath());
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    state->setQuestionInput(QStringLiteral("slow: take your time"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return shown.count(QStringLiteral("tick")) >= 3; }, kRunLimitMs));
    // As the quit and the sign-out do.
    state->leaveRunningReplies(PanelState::Leaving::quit);
    ASSERT_NO_FATAL_FAILURE(restartInto(sessionID));
    ASSERT_EQ(state->messages().size(), 2);
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.text.startsWith(shown)) << qPrintable(reply.text);
    EXPECT_FALSE(reply.isError);
    EXPECT_EQ(reply.warningText, LocalizationManager(*settings).localized(QStringLiteral("message.replyCutShort")));
}

// The local agent picked while a question's tunnel to the cloud agent is still being made: the
// question goes where it was asked, and the tunnel goes once the answer is in, the connection
// following the picker to the local gateway.
TEST_F(PanelStateCloudTest, AQuestionGoesToTheAgentAskedWhenAnotherIsPickedWhileItsTunnelIsMade) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway->url, true));
    useCloud(sshd.clientKeyPath());

    state->setQuestionInput(QStringLiteral("asked of the cloud"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText() == kCloudConnecting; }));
    ASSERT_FALSE(tunnels.isTunnelRunning()) << "the tunnel was up before the picker moved";
    config->selectOpenClawAgent(OpenClawAgent::localID);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    const ChatMessage reply = state->messages().last();
    EXPECT_FALSE(reply.isError) << qPrintable(reply.text);
    EXPECT_EQ(reply.text, QStringLiteral("Echo: asked of the cloud. Images: 0. Files: none."));

    EXPECT_TRUE(waitUntil([&] { return !tunnels.isTunnelRunning(); })) << "the tunnel outlived its use";
    EXPECT_EQ(QUrl(openClaw->configuredGatewayAddress()).port(), QUrl(gateway->url).port());
}

// The gateway's connection ends while the tunnel's ssh goes on: the reply waits a moment for the
// tunnel's end, to tell the right cause. A Stop meanwhile cuts that wait short, not the account of
// the end: the failure's line stays under what was shown.
TEST_F(PanelStateCloudTest, AStopWhileTheTunnelIsCheckedKeepsTheFailureUnderTheReply) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    ConnectionRelay relay(QUrl(gateway->url).port());
    ASSERT_TRUE(relay.listen());
    serveGatewayConfig(*gateway, relay.port());
    useCloud(sshd.clientKeyPath());
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    state->setQuestionInput(QStringLiteral("slow: a long answer"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return shown.count(QStringLiteral("tick")) >= 3; }, kRunLimitMs));
    relay.cut();
    ASSERT_TRUE(
        waitUntil([&] { return openClaw->connectionState().is(OpenClawClient::ConnectionState::Kind::error); }));
    ASSERT_TRUE(tunnels.isTunnelRunning());
    ASSERT_EQ(state->pendingReplyIDs().size(), 1) << "the reply ended before the tunnel was checked";
    state->stopReply();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    const ChatMessage reply = state->messages().last();
    // The client's "连接断开：…" or "连接被服务端关闭…", also after a restart.
    expectKeptWithFailureUnder(shown, QStringLiteral("连接"));
    // Nothing of the check changes it later.
    TestSupport::spin(PanelState::tunnelEndNoticeLimitMs + 200);
    EXPECT_EQ(state->messages().last().warningText, reply.warningText);
}

// A killed tunnel's ssh says nothing: the failure says that the tunnel ended, not the socket's
// "remote host closed the connection"; also when the local agent was picked during the run, whose
// end follows the run's own road.
TEST_F(PanelStateCloudTest, ATunnelEndingMidReplyKeepsWhatWasShownWithTheFailureUnderIt) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway->url, true));
    const QString tunnelEnded = LocalizationManager(*settings).localized(QStringLiteral("openclaw.error.tunnelEnded"));
    for (const bool pickerMoved : {false, true}) {
        SCOPED_TRACE(pickerMoved ? "the local agent picked during the run" : "the cloud agent still picked");
        useCloud(sshd.clientKeyPath());
        state->startNewSession();
        cutAgentRunFivePiecesIn(
            [&] {
                if (pickerMoved)
                    config->selectOpenClawAgent(OpenClawAgent::localID);
                const QList<qint64> forwards = sshd.runningForwards();
                ASSERT_EQ(forwards.size(), 1);
                ASSERT_EQ(::kill(pid_t(forwards.first()), SIGKILL), 0);
            },
            tunnelEnded);
    }
}

// Behind the tunnel, a gateway that is down, or a server that passes no connection on, fails the
// question with the server's refusal, instead of being waited for as a gateway that starts; one
// that answers "not yet" is waited for. Each case's time is printed for the record.
TEST_F(PanelStateCloudTest, AGatewayThatIsDownFailsWithTheServersRefusalAndOneStartingIsWaitedFor) {
    SshTestServer noForwards;
    noForwards.setForwardingAllowed(false);
    ASSERT_TRUE(noForwards.start()) << noForwards.error().toStdString();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    ScriptedGatewayServer starting;
    ASSERT_TRUE(starting.listen());
    int refused = 0;
    starting.setHandler([&](const QJsonObject& frame) {
        const QString method = frame.value("method").toString();
        if (method == QStringLiteral("connect") && refused < 2) {
            ++refused;
            starting.sendFrame(ScriptedGatewayServer::startingRefusal(frame, 500));
            starting.closeConnection(QWebSocketProtocol::CloseCode(1013));
        } else if (method == QStringLiteral("connect")) {
            starting.sendFrame(ScriptedGatewayServer::helloOk(frame));
        } else if (method == QStringLiteral("agent")) {
            starting.answerAgentRequest(frame, QStringLiteral("ready now"));
        }
    });
    struct Case {
        const char* name;
        const SshTestServer& server;
        quint16 remotePort;
        QString said;  // the reply, or a part of the failure
        bool fails;
    };
    for (const Case& c : {Case{"gateway down", sshd, closedPort, QStringLiteral("open failed: connect failed"), true},
                          Case{"no forwarding", noForwards, starting.port(),
                               QStringLiteral("open failed: administratively prohibited"), true},
                          Case{"gateway starting", sshd, starting.port(), QStringLiteral("ready now"), false}}) {
        SCOPED_TRACE(c.name);
        tunnels.stopTunnel();
        OpenClawSSHTunnelManager::setSSHProgram(c.server.sshWrapper());
        serveGatewayPort(c.server, c.remotePort);
        useCloud(c.server.clientKeyPath(), &c.server);
        QElapsedTimer clock;
        clock.start();
        state->setQuestionInput(QStringLiteral("anyone there"));
        state->sendTapped();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
        std::printf("[ cloud road ] %s: the reply ended after %lld ms\n", c.name,
                    static_cast<long long>(clock.elapsed()));
        const ChatMessage reply = state->messages().last();
        EXPECT_EQ(reply.isError, c.fails) << qPrintable(reply.text);
        if (c.fails) {
            EXPECT_TRUE(reply.text.startsWith(kCloudFailed)) << qPrintable(reply.text);
            EXPECT_TRUE(reply.text.contains(c.said)) << qPrintable(reply.text);
            EXPECT_TRUE(reply.text.contains(QString::number(c.remotePort))) << qPrintable(reply.text);
        } else {
            EXPECT_EQ(reply.text, c.said);
            EXPECT_EQ(refused, 2);
        }
    }
}

// A cloud preparation that ends while a local reply streams (the cloud agent picked, then the local
// one, whose question streams, then the cloud one again) leaves that reply be.
TEST_F(PanelStateCloudTest, ACloudPreparationEndingWhileALocalReplyStreamsLeavesItWhole) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    // The local agent is the gateway's, on its computer: the client reads its token there.
    replaceOpenClawClient(gateway->home);
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway->url, true));
    // ssh waits at a gate the test opens: the cloud preparation ends when the test says.
    const QString gate = dir.filePath(QStringLiteral("ssh-gate"));
    const QString gated = dir.filePath(QStringLiteral("ssh-gated"));
    TestSupport::writeFile(gated, "#!/bin/sh\nwhile [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\nexec '" +
                                      sshd.sshWrapper().toUtf8() + "' \"$@\"\n");
    ASSERT_TRUE(QFile::setPermissions(gated, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto openGate = qScopeGuard([&] { TestSupport::writeFile(gate, QByteArray()); });
    OpenClawSSHTunnelManager::setSSHProgram(gated);
    useCloud(sshd.clientKeyPath());

    config->selectOpenClawAgent(OpenClawAgent::localID);
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    state->setQuestionInput(QStringLiteral("slow: a local answer"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return shown.count(QStringLiteral("tick")) >= 3; }, kRunLimitMs));
    config->selectOpenClawAgent(OpenClawAgent::cloudID);
    TestSupport::writeFile(gate, QByteArray());
    ASSERT_TRUE(waitUntil([&] { return tunnels.isTunnelRunning(); }, kRunLimitMs));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    const ChatMessage reply = state->messages().last();
    EXPECT_FALSE(reply.isError) << qPrintable(reply.text);
    EXPECT_FALSE(reply.warningText.has_value()) << qPrintable(reply.warningText.value_or(QString()));
    EXPECT_EQ(reply.text.count(QStringLiteral("tick")), 40) << qPrintable(reply.text);
}

// Stop after the picker moved to the local agent during a cloud run: the tunnel stays until the
// gateway has answered the stop sent through it (it drops a request whose connection closes first,
// and the run would go on, holding the chat's next question).
TEST_F(PanelStateCloudTest, AStopAfterThePickerMovedKeepsTheTunnelUntilTheStopIsAnswered) {
    ScriptedGatewayServer cloud;
    ASSERT_TRUE(cloud.listen());
    std::optional<bool> answeredThroughTheTunnel;
    cloud.setHandler([&](const QJsonObject& frame) {
        const QString method = frame.value("method").toString();
        if (method == QStringLiteral("connect")) {
            cloud.sendFrame(ScriptedGatewayServer::helloOk(frame));
        } else if (method == QStringLiteral("agent")) {
            const QJsonObject params = frame.value("params").toObject();
            cloud.sendFrame({{"type", "res"},
                             {"id", frame.value("id")},
                             {"ok", true},
                             {"payload", QJsonObject{{"status", "accepted"}}}});
            const QJsonObject message{
                {"role", "assistant"},
                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "the first words"}}}}};
            cloud.sendFrame({{"type", "event"},
                             {"event", "chat"},
                             {"payload", QJsonObject{{"runId", params.value("idempotencyKey")},
                                                     {"sessionKey", params.value("sessionKey")},
                                                     {"state", "delta"},
                                                     {"message", message}}}});
        } else if (method == QStringLiteral("chat.abort")) {
            // A gateway under load answers a moment later.
            QTimer::singleShot(300, &cloud, [&, id = frame.value("id")] {
                answeredThroughTheTunnel = tunnels.isTunnelRunning();
                cloud.sendFrame(
                    {{"type", "res"}, {"id", id}, {"ok", true}, {"payload", QJsonObject{{"aborted", true}}}});
            });
        }
    });
    serveGatewayPort(sshd, cloud.port());
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(
        config->saveAgentConfig(OpenClawAgent::localID, QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()), true));
    closed.close();
    useCloud(sshd.clientKeyPath());
    QString shown;
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    state->setQuestionInput(QStringLiteral("asked of the cloud"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return shown == QStringLiteral("the first words"); }, kRunLimitMs));

    config->selectOpenClawAgent(OpenClawAgent::localID);
    state->stopReply();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return answeredThroughTheTunnel.has_value(); }, 10000))
        << "the stop never reached the gateway";
    EXPECT_EQ(answeredThroughTheTunnel, true) << "the tunnel went before the gateway answered the stop";
    EXPECT_TRUE(waitUntil([&] { return !tunnels.isTunnelRunning(); }, 10000)) << "the tunnel outlived its use";
}

// The tunnel's end is heard on the manager's worker thread: the reply still fails on the GUI
// thread, so what had arrived is saved (by the save that follows any change, not by a flush), and
// the next cloud connection finds nothing of the failure's wait left behind.
TEST_F(PanelStateCloudTest, ATunnelEndingMidReplySavesWhatArrivedAndTheNextConnectionWorks) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    // The reason that ssh gives, when it gives one, follows the sentence.
    const QString tunnelEnded =
        LocalizationManager(*settings).localized(QStringLiteral("openclaw.error.tunnelEnded")).chopped(1);
    struct Cut {
        const char* name;
        bool stopsServer;
    };
    for (const Cut& cut : {Cut{"ssh killed", false}, Cut{"sshd stopped", true}}) {
        SCOPED_TRACE(cut.name);
        useCloud(sshd.clientKeyPath());
        QString shown;
        QObject watcher;
        ConversationTest::followShownText(*state, watcher, shown);
        state->startNewSession();
        state->setQuestionInput(QStringLiteral("slow: a long answer"));
        state->sendTapped();
        const QUuid sessionID = *state->activeSessionID();
        ASSERT_TRUE(waitUntil([&] { return shown.count(QStringLiteral("tick")) >= 3; }, kRunLimitMs));
        if (cut.stopsServer) {
            sshd.stop();
        } else {
            const QList<qint64> forwards = sshd.runningForwards();
            ASSERT_EQ(forwards.size(), 1);
            ASSERT_EQ(::kill(pid_t(forwards.first()), SIGKILL), 0);
        }
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
        ChatMessage reply = state->messages().last();
        EXPECT_EQ(reply.text, shown);
        EXPECT_FALSE(reply.isError);
        ASSERT_TRUE(reply.warningText.has_value());
        EXPECT_TRUE(reply.warningText->startsWith(tunnelEnded)) << qPrintable(*reply.warningText);
        ASSERT_TRUE(waitUntil(
            [&] {
                const QList<ChatMessage> saved = storedMessages(sessionID);
                return saved.size() == 2 && saved.last().text == shown && saved.last().warningText == reply.warningText;
            },
            5000))
            << "what arrived was not saved";

        // The cloud agent again: a question after a new preparation.
        config->selectModelTarget(kTarget);
        config->selectOpenClawAgent(OpenClawAgent::cloudID);
        state->setQuestionInput(QStringLiteral("once more"));
        state->sendTapped();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
        reply = state->messages().last();
        if (cut.stopsServer) {
            EXPECT_TRUE(reply.isError);
            EXPECT_TRUE(reply.text.startsWith(kCloudFailed)) << qPrintable(reply.text);
        } else {
            EXPECT_FALSE(reply.isError) << qPrintable(reply.text);
            EXPECT_EQ(reply.text, QStringLiteral("Echo: once more. Images: 0. Files: none."));
        }
        // Past the failure's longest wait for the tunnel's end.
        TestSupport::spin(PanelState::tunnelEndNoticeLimitMs + 200);
        EXPECT_EQ(state->messages().last(), reply);
    }
}

TEST_F(PanelStateCloudTest, RefusedKeyShowsTheFailureAndLeavesTheClientInItsError) {
    const QString wrongKey = dir.filePath(QStringLiteral("wrong_ed25519"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", wrongKey}), 0);
    useCloud(wrongKey);

    // The preparation at creation already fails, without leaving the client connecting.
    ASSERT_TRUE(
        waitUntil([&] { return openClaw->connectionState().is(OpenClawClient::ConnectionState::Kind::error); }, 30000));
    const QString failure = openClaw->connectionState().message;
    EXPECT_TRUE(failure.startsWith(kCloudFailed)) << qPrintable(failure);
    EXPECT_GT(failure.size(), kCloudFailed.size());
    EXPECT_TRUE(openClaw->configuredGatewayAddress().isEmpty());
    EXPECT_FALSE(tunnels.isTunnelRunning());

    // A question fails with that text, after the cloud connecting notice.
    state->setQuestionInput(QStringLiteral("anyone there"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText().has_value(); }));
    EXPECT_EQ(state->composerTransientBannerText(), kCloudConnecting);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.isError);
    EXPECT_TRUE(reply.text.startsWith(kCloudFailed)) << qPrintable(reply.text);
    EXPECT_FALSE(openClaw->connectionState().is(OpenClawClient::ConnectionState::Kind::connecting));
    EXPECT_TRUE(openClaw->connectionState().is(OpenClawClient::ConnectionState::Kind::error));
    EXPECT_FALSE(tunnels.isTunnelRunning());
    EXPECT_FALSE(openClaw->activeChat().has_value());
}

// The chat shows the same texts: the typed name's refusal with the passphrase, and one sentence
// for a changed host key instead of ssh's banner.
TEST_F(PanelStateCloudTest, SSHRefusalsReadAsTheirCauseInTheChat) {
    const QString passphraseKey = sshd.addClientKey(QStringLiteral("id_with_passphrase"), QStringLiteral("secret"));
    ASSERT_FALSE(passphraseKey.isEmpty());
    struct Case {
        const char* name;
        bool changedHostKey;
    };
    for (const Case& c : {Case{"passphrase", false}, Case{"changed host key", true}}) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(sshd.knownHostsPath(),
                               c.changedHostKey ? SshRefusalTexts::otherHostKeyLine(sshd.port()) : QByteArray());
        useCloud(c.changedHostKey ? sshd.clientKeyPath() : passphraseKey);
        state->setQuestionInput(QStringLiteral("anyone there"));
        state->sendTapped();
        ASSERT_EQ(state->pendingReplyIDs().size(), 1);
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
        const ChatMessage reply = state->messages().last();
        EXPECT_TRUE(reply.isError);
        ASSERT_TRUE(reply.text.startsWith(kCloudFailed)) << qPrintable(reply.text);
        SshRefusalTexts::expectCause(reply.text.mid(kCloudFailed.size()), c.changedHostKey, sshd.port(),
                                     LocalizationManager(*settings));
        EXPECT_FALSE(tunnels.isTunnelRunning());
        if (c.changedHostKey)
            expectCommandShownAsTyped(reply);
    }
}

}  // namespace

// The cloud agent: the gateway of the test run reached through an SSH forward from a real
// sshd on loopback, whose remote HOME holds that gateway's configuration, as a server would.
#include "ConnectionRelay.h"
#include "ConversationFixture.h"
#include "OpenClawTestGateway.h"
#include "SshRefusalTexts.h"
#include "SshTestServer.h"
#include "config/LocalizationManager.h"
#include "markdown/ConversationAttributedTextBuilder.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <csignal>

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

    // Selects the cloud agent on the test server with this key and makes a state over it.
    void useCloud(const QString& keyPath) {
        state.reset();
        const auto saved = config->saveAgentConfig(OpenClawAgent::cloudID, QString(), true, sshd.address(),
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
    state->leaveRunningReplies();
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
// "remote host closed the connection".
TEST_F(PanelStateCloudTest, ATunnelEndingMidReplyKeepsWhatWasShownWithTheFailureUnderIt) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    serveGatewayConfig(*gateway);
    useCloud(sshd.clientKeyPath());
    const QString tunnelEnded = LocalizationManager(*settings).localized(QStringLiteral("openclaw.error.tunnelEnded"));
    cutAgentRunFivePiecesIn(
        [&] {
            const QList<qint64> forwards = sshd.runningForwards();
            ASSERT_EQ(forwards.size(), 1);
            ASSERT_EQ(::kill(pid_t(forwards.first()), SIGKILL), 0);
        },
        tunnelEnded);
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

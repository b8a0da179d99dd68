#include "SettingsModelTestSupport.h"

#include "OpenClawTestGateway.h"
#include "SshRefusalTexts.h"
#include "SshTestServer.h"
#include "TestSupport.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "settings/model/ModelSettingsPageModel.h"
#include "settings/model/OpenClawConfigForm.h"
#include "settings/model/OpenClawGatewayCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Form = OpenClawConfigForm;
using Match = Form::MatchState;

const OpenClawAgent& localAgent() {
    return OpenClawAgent::builtInAgents().at(0);
}
const OpenClawAgent& cloudAgent() {
    return OpenClawAgent::builtInAgents().at(1);
}

// Keeps the ssh program pointed at a test program for one test.
struct SSHProgramScope {
    explicit SSHProgramScope(const QString& program) { OpenClawSSHTunnelManager::setSSHProgram(program); }
    ~SSHProgramScope() { OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh")); }
};

// An ssh stand-in that records each start and refuses every login.
QString recordingSSH(const QString& folder, const QString& log) {
    const QString path = folder + QStringLiteral("/recording-ssh");
    TestSupport::writeFile(path,
                           QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\necho 'Permission denied (publickey).' >&2\n"
                                          "exit 255\n")
                               .arg(log)
                               .toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString writeKey(const QString& path) {
    TestSupport::writeFile(path, "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n-----END OPENSSH PRIVATE KEY-----\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

struct FormTest : ::testing::Test {
    SettingsModelFixture fixture;
    int port = closedPort();
    ModelSettingsEnvironment env = fixture.environment(port);
    int checkClients = 0;
    int tunnelManagers = 0;
    QList<QPair<QString, qint64>> matchStarts;
    QElapsedTimer clock;

    void SetUp() override {
        clock.start();
        env.checkClientCreated = [this](OpenClawClient*) { ++checkClients; };
        env.tunnelManagerCreated = [this](OpenClawSSHTunnelManager*) { ++tunnelManagers; };
        env.usernameMatchStarted = [this](const QString& server) { matchStarts.append({server, clock.elapsed()}); };
    }

    std::unique_ptr<Form> makeForm(const OpenClawAgent& agent, std::optional<QString> initialError = std::nullopt) {
        return std::make_unique<Form>(agent, *fixture.store, initialError, fixture.localization, env);
    }
    // The sheet is shown: its inputs are filled, and on the next turn it takes edits.
    std::unique_ptr<Form> shownForm(const OpenClawAgent& agent, std::optional<QString> initialError = std::nullopt) {
        auto form = makeForm(agent, initialError);
        form->hydrateFormValues();
        QCoreApplication::processEvents();
        return form;
    }
    bool settled(const Form& form) {
        return waitUntil([&] { return !form.isSaving() && !form.isAutoAssociatingLocalGateway(); }, 60000);
    }
};

TEST_F(FormTest, CompleteStoredCloudConfigurationIsMatchedWithoutSSH) {
    const QString log = fixture.dir.filePath(QStringLiteral("ssh.log"));
    SSHProgramScope ssh(recordingSSH(fixture.dir.path(), log));
    const QString key = writeKey(fixture.dir.filePath(QStringLiteral("id_test")));
    ASSERT_TRUE(fixture.store->saveAgentConfig(cloudAgent().id, {}, true, QStringLiteral("203.0.113.5"),
                                               QStringLiteral("deploy"), key, false));
    auto form = makeForm(cloudAgent());
    form->hydrateFormValues();
    EXPECT_EQ(form->sshUsernameMatchState(), Match::matched(QStringLiteral("deploy")));
    EXPECT_TRUE(form->canSave());
    ASSERT_EQ(form->sshKeySummary()->source, Form::SSHKeySource::managed);
    TestSupport::spin(700);  // past the pause a match would wait
    EXPECT_EQ(form->sshUsernameMatchState(), Match::matched(QStringLiteral("deploy")));
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(FormTest, KeySummariesAndTheDeleteButton) {
    auto form = shownForm(cloudAgent());
    EXPECT_FALSE(form->sshKeySummary());  // nothing chosen, nothing to discover

    fixture.writeHomeFile(QStringLiteral(".ssh/id_ed25519"), "key");
    fixture.store->refreshSSHKeyDiscovery();
    ASSERT_TRUE(form->sshKeySummary());
    EXPECT_EQ(*form->sshKeySummary(),
              (Form::SSHKeySummary{QStringLiteral("id_ed25519"), Form::SSHKeySource::autoDetected}));

    const QString chosen = writeKey(fixture.dir.filePath(QStringLiteral("chosen.pem")));
    form->chooseSSHPrivateKey(chosen);
    EXPECT_EQ(*form->sshKeySummary(),
              (Form::SSHKeySummary{QStringLiteral("chosen.pem"), Form::SSHKeySource::chosenFile}));

    form->setServerAddressInput(QStringLiteral("203.0.113.5"));
    EXPECT_EQ(form->sshUsernameMatchState(), Match::matching());
    form->removeSSHPrivateKey();
    EXPECT_EQ(form->sshUsernameMatchState(), Match::idle());
    EXPECT_FALSE(form->resolvedSSHPrivateKeyPath());  // not even the discoverable key
    EXPECT_FALSE(form->sshKeySummary());
    EXPECT_FALSE(form->canSave());
    TestSupport::spin(700);  // past the pause a match would wait
    EXPECT_TRUE(matchStarts.isEmpty());
}

TEST_F(FormTest, TypingRunsOneMatchForTheFinalText) {
    const QString log = fixture.dir.filePath(QStringLiteral("ssh.log"));
    SSHProgramScope ssh(recordingSSH(fixture.dir.path(), log));
    // A typist's pace, a key about every 150 ms, and the whole text takes longer than the pause:
    // only a pause that starts again at each key waits for the last one. Each match that starts
    // must come a whole pause after the key before it and be for the text of that key; a loaded
    // machine that stalls longer than the pause between two keys makes a match of its own for
    // the text so far, which is right too.
    env.usernameMatchDelayMs = 1000;
    auto form = shownForm(cloudAgent());
    form->chooseSSHPrivateKey(writeKey(fixture.dir.filePath(QStringLiteral("k"))));
    const QString text = QStringLiteral("10.0.0.9");
    QList<qint64> keyTimes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(waitUntil([&] { return clock.elapsed() - keyTimes.last() >= 150; }));
        }
        keyTimes.append(clock.elapsed());
        form->setServerAddressInput(text.left(i + 1));
        EXPECT_EQ(form->sshUsernameMatchState(), Match::matching());
        EXPECT_FALSE(form->canSave());
    }
    ASSERT_GT(keyTimes.last() - keyTimes.first(), env.usernameMatchDelayMs);
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::failed; }));
    ASSERT_FALSE(matchStarts.isEmpty());
    for (const auto& [server, startedAt] : matchStarts) {
        const auto after = std::find_if(keyTimes.begin(), keyTimes.end(), [&](qint64 key) { return key > startedAt; });
        const qsizetype lastKey = after - keyTimes.begin() - 1;
        ASSERT_GE(lastKey, 0);
        EXPECT_EQ(server, text.left(lastKey + 1));
        EXPECT_GE(startedAt - keyTimes[lastKey], env.usernameMatchDelayMs) << qPrintable(server);
    }
    EXPECT_EQ(matchStarts.last().first, text);
    EXPECT_FALSE(form->canSave());
    form->setSSHUsernameInput(QStringLiteral("ubuntu"));
    EXPECT_TRUE(form->canSave());  // a failed match with a typed name
    form->setServerAddressInput(QString());
    EXPECT_EQ(form->sshUsernameMatchState(), Match::idle());
}

// Names that ssh would read as options never reach an ssh process: the match fails,
// Save shows the tunnel manager's refusal with one beep, and nothing is stored.
TEST_F(FormTest, OptionLikeUserOrHostStartsNoSSH) {
    const QString log = fixture.dir.filePath(QStringLiteral("ssh.log"));
    SSHProgramScope ssh(recordingSSH(fixture.dir.path(), log));
    env.usernameMatchDelayMs = 20;
    const QString key = writeKey(fixture.dir.filePath(QStringLiteral("k")));
    const QString proxy = QStringLiteral("-oProxyCommand=touch %1").arg(fixture.dir.filePath(QStringLiteral("pwned")));
    struct Case {
        QString host, user;
    };
    for (const Case& c : {Case{proxy, QStringLiteral("root")}, Case{QStringLiteral("203.0.113.5"), proxy}}) {
        fixture.beeps = 0;
        auto form = shownForm(cloudAgent());
        form->setSSHUsernameInput(c.user);
        form->chooseSSHPrivateKey(key);
        form->setServerAddressInput(c.host);
        ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::failed; }));
        form->setSSHUsernameInput(c.user);
        ASSERT_TRUE(form->canSave());
        form->save();
        ASSERT_TRUE(settled(*form));
        EXPECT_EQ(form->saveErrorMessage(), QStringLiteral("SSH 服务器地址或用户名无效。"));
        EXPECT_EQ(fixture.beeps, 1);
        EXPECT_EQ(fixture.store->agentConfig(cloudAgent().id), OpenClawAgentConfig{});
    }
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(QFile::exists(fixture.dir.filePath(QStringLiteral("pwned"))));
}

TEST_F(FormTest, LocalSaveAvailabilityAndDisabledSave) {
    auto form = shownForm(localAgent());
    struct Case {
        const char* address;
        bool enabled, canSave;
    };
    for (const Case& c : {Case{"127.0.0.1:18789", true, true}, Case{"ws://127.0.0.1:18789", true, true},
                          Case{"", true, false}, Case{"ws://", true, false}, Case{"ws://", false, true}}) {
        form->setGatewayAddressInput(QString::fromUtf8(c.address));
        form->setEnabled(c.enabled);
        EXPECT_EQ(form->canSave(), c.canSave) << c.address;
        EXPECT_EQ(form->gatewayAddressInput(), QString::fromUtf8(c.address));
    }
    // A disabled agent is stored at once: no check client, no sound.
    fixture.writeHomeFile(QStringLiteral(".ssh/id_ed25519"), "key");
    form->setGatewayAddressInput(QStringLiteral(" 127.0.0.1:9 "));
    QSignalSpy dismissed(form.get(), &Form::dismissRequested);
    form->save();
    ASSERT_TRUE(settled(*form));
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(checkClients, 0);
    EXPECT_EQ(fixture.beeps, 0);
    const OpenClawAgentConfig stored = fixture.store->agentConfig(localAgent().id);
    EXPECT_FALSE(stored.isEnabled);
    EXPECT_EQ(stored.gatewayAddress, QStringLiteral("127.0.0.1:9"));
    EXPECT_TRUE(stored.sshPrivateKeyPath.isEmpty());  // the home folder's key is not taken over
}

TEST_F(FormTest, HydrationKeepsTheInitialError) {
    ASSERT_TRUE(fixture.store->saveAgentConfig(localAgent().id, QStringLiteral("127.0.0.1:9"), false, std::nullopt,
                                               std::nullopt, std::nullopt, true));
    const QString prompt = fixture.localization.localized(QStringLiteral("openclaw.manualPrompt"));
    auto form = makeForm(localAgent(), prompt);
    form->hydrateFormValues();
    QTest::qWait(10);
    EXPECT_EQ(form->saveErrorMessage(), prompt);
    form->setGatewayAddressInput(QStringLiteral("127.0.0.1:1"));
    EXPECT_FALSE(form->saveErrorMessage());
}

// Something accepts the connection but never completes the handshake: the local timeout text
// and one beep. Where nothing listens at all, the refusal comes at once with its own reason.
TEST_F(FormTest, ASilentLocalAddressIsAHandshakeTimeoutAndAClosedPortIsRefused) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::ja}) {
        fixture.localization.setLanguage(language);
        fixture.beeps = 0;
        auto form = shownForm(localAgent());
        form->setGatewayAddressInput(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        form->save();
        ASSERT_TRUE(settled(*form));
        EXPECT_EQ(form->saveErrorMessage(),
                  fixture.localization.localized(QStringLiteral("openclaw.error.localTimeout")));
        EXPECT_EQ(fixture.beeps, 1);
        EXPECT_TRUE(fixture.store->agentConfig(localAgent().id).gatewayAddress.isEmpty());
    }

    fixture.beeps = 0;
    auto form = shownForm(localAgent());
    form->setGatewayAddressInput(QStringLiteral("127.0.0.1:%1").arg(port));
    form->save();
    ASSERT_TRUE(settled(*form));
    // The refusal's own reason, not the text of the connect time limit.
    EXPECT_EQ(form->saveErrorMessage(),
              QStringLiteral("无法连接 OpenClaw（ws://127.0.0.1:%1）：Connection refused").arg(port));
    EXPECT_EQ(fixture.beeps, 1);
    EXPECT_TRUE(fixture.store->agentConfig(localAgent().id).gatewayAddress.isEmpty());
}

TEST_F(FormTest, LocalSaveAgainstTheRealGateways) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    REQUIRE_GATEWAY(pairing, OpenClawTestGateway::pairingPrefix);
    env.checkConnectTimeoutMs = 10000;
    env.checkWaitMs = 15000;

    // A gateway that wants this device paired first: its own text, one beep, nothing stored.
    env.openClaw.homeDirectory = pairing->home;
    auto refused = shownForm(localAgent());
    refused->setGatewayAddressInput(pairing->url);
    refused->save();
    ASSERT_TRUE(settled(*refused));
    ASSERT_TRUE(refused->saveErrorMessage());
    EXPECT_NE(refused->saveErrorMessage(),
              fixture.localization.localized(QStringLiteral("openclaw.error.localTimeout")));
    EXPECT_EQ(fixture.beeps, 1);
    EXPECT_TRUE(fixture.store->agentConfig(localAgent().id).gatewayAddress.isEmpty());

    env.openClaw.homeDirectory = gateway->home;
    auto form = shownForm(localAgent());
    form->setGatewayAddressInput(gateway->url);
    QSignalSpy dismissed(form.get(), &Form::dismissRequested);
    form->save();
    EXPECT_EQ(form->progressTextKey(), QStringLiteral("openclaw.saveProgress.local"));
    ASSERT_TRUE(settled(*form));
    EXPECT_FALSE(form->saveErrorMessage()) << qPrintable(form->saveErrorMessage().value_or(QString()));
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(fixture.store->agentConfig(localAgent().id).gatewayAddress, gateway->url);
    EXPECT_EQ(fixture.beeps, 1);
}

// --- Through a real sshd

struct CloudTest : FormTest {
    SshTestServer sshd;
    SshTestServer::Penalties penalties = SshTestServer::Penalties::off;
    void SetUp() override {
        FormTest::SetUp();
        if (!sshd.start(penalties))
            GTEST_SKIP() << qPrintable(sshd.error());
        OpenClawSSHTunnelManager::setSSHProgram(sshd.sshWrapper());
    }
    void TearDown() override { OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh")); }
    void writeRemoteConfig(const QJsonObject& config) {
        TestSupport::writeFile(sshd.remoteHome() + QStringLiteral("/.openclaw/openclaw.json"),
                               QJsonDocument(config).toJson());
    }
    std::unique_ptr<Form> cloudForm() {
        auto form = shownForm(cloudAgent());
        form->chooseSSHPrivateKey(sshd.clientKeyPath());
        form->setServerAddressInput(sshd.address());
        return form;
    }
};

TEST_F(CloudTest, AStoredServerWithoutUserIsMatchedAfterAPause) {
    ASSERT_TRUE(fixture.store->saveAgentConfig(cloudAgent().id, {}, true, sshd.address(), QString(),
                                               sshd.clientKeyPath(), false));
    auto form = makeForm(cloudAgent());
    const qint64 shownAt = clock.elapsed();
    form->hydrateFormValues();
    EXPECT_EQ(form->sshUsernameMatchState(), Match::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->sshUsernameMatchState(), Match::matching());
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind != Match::Kind::matching; }, 30000));
    ASSERT_EQ(form->sshUsernameMatchState().kind, Match::Kind::matched)
        << qPrintable(form->sshUsernameMatchState().text);
    ASSERT_EQ(matchStarts.size(), 1);
    EXPECT_GE(matchStarts.first().second - shownAt, 450);
    EXPECT_FALSE(form->sshUsernameInput().isEmpty());
    EXPECT_EQ(form->matchedSSHUsername(), form->sshUsernameInput());
}

TEST_F(CloudTest, CloudSaveThroughSSHStoresTheLoggedInName) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    env.checkConnectTimeoutMs = 10000;
    env.checkWaitMs = 15000;
    writeRemoteConfig(
        QJsonDocument::fromJson(TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json")))
            .object());
    auto form = cloudForm();
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::matched; }, 30000));
    const QString name = *form->matchedSSHUsername();
    form->save();
    EXPECT_EQ(form->progressTextKey(), QStringLiteral("openclaw.saveProgress.cloud"));
    ASSERT_TRUE(settled(*form));
    EXPECT_FALSE(form->saveErrorMessage()) << qPrintable(form->saveErrorMessage().value_or(QString()));
    const OpenClawAgentConfig stored = fixture.store->agentConfig(cloudAgent().id);
    EXPECT_EQ(stored.sshUsername, name);
    EXPECT_EQ(stored.serverAddress, sshd.address());
    EXPECT_TRUE(stored.gatewayAddress.isEmpty());
    EXPECT_TRUE(fixture.store->isManagedSSHKeyPath(stored.sshPrivateKeyPath));
    EXPECT_EQ(checkClients, 1);
    EXPECT_EQ(tunnelManagers, 1);
}

// A gateway that never answers the upgrade: one retry with a new manager and client
// after 0.8 s, then the cloud timeout text, in every UI language. Each language is a case of
// its own: a case's ssh logins, tunnels and handshake limits add up to a good part of a test's
// time on a loaded machine.
struct SilentGatewayCase {
    const char* name;
    AppLanguage language;
};

struct SilentGatewayTest : CloudTest, ::testing::WithParamInterface<SilentGatewayCase> {};

TEST_P(SilentGatewayTest, ASilentGatewayIsRetriedOnceThenACloudTimeout) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    writeRemoteConfig(
        {{"gateway", QJsonObject{{"port", int(silent.serverPort())}, {"auth", QJsonObject{{"token", "t"}}}}}});
    static QStringList retryLines;
    retryLines.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (m.contains(QStringLiteral("retrying after initial handshake timeout")))
                retryLines.append(m);
        });
    fixture.localization.setLanguage(GetParam().language);
    auto form = cloudForm();
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::matched; }, 30000));
    QElapsedTimer saving;
    saving.start();
    form->save();
    ASSERT_TRUE(settled(*form));
    qInstallMessageHandler(previous);
    EXPECT_EQ(form->saveErrorMessage(), fixture.localization.localized(QStringLiteral("openclaw.error.cloudTimeout")));
    EXPECT_EQ(retryLines.size(), 1);
    EXPECT_GE(saving.elapsed(), 2 * env.checkConnectTimeoutMs + 800);
    EXPECT_EQ(checkClients, 2);
    EXPECT_EQ(tunnelManagers, 2);
    EXPECT_EQ(fixture.beeps, 1);
    EXPECT_EQ(fixture.store->agentConfig(cloudAgent().id), OpenClawAgentConfig{});
    EXPECT_FALSE(OpenClawSSHTunnelManager::shared().isTunnelRunning());
}

INSTANTIATE_TEST_SUITE_P(Languages, SilentGatewayTest,
                         ::testing::Values(SilentGatewayCase{"zhHans", AppLanguage::zhHans},
                                           SilentGatewayCase{"en", AppLanguage::en},
                                           SilentGatewayCase{"ja", AppLanguage::ja}),
                         TestSupport::CaseName());

// The check's tunnel runs through an ssh that ignores terminate. Letting go of the check's
// manager never waits for that ssh to end: the window keeps turning, and the manager's worker
// kills the ssh a little later.
TEST_F(CloudTest, ACheckLetsGoOfAnSSHThatIgnoresTerminateWithoutHoldingTheWindow) {
    const QString program = sshd.folder() + QStringLiteral("/ssh-ignoring-terminate");
    TestSupport::writeFile(
        program, QStringLiteral("#!/bin/sh\ntrap '' TERM\nexec '%1' \"$@\"\n").arg(sshd.sshWrapper()).toUtf8());
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SSHProgramScope ssh(program);
    // Nothing listens behind the forward: the handshake fails as soon as the tunnel is up.
    writeRemoteConfig({{"gateway", QJsonObject{{"port", closedPort()}}}});
    QPointer<OpenClawSSHTunnelManager> checkManager;
    env.tunnelManagerCreated = [&](OpenClawSSHTunnelManager* manager) { checkManager = manager; };
    // The event loop's turns from the end of the check's handshake on, 10 ms apart when nothing
    // holds it: the check stops its tunnel and lets go of its manager after that.
    std::optional<TestSupport::EventLoopTurns> loop;
    QList<qint64> forwardsAtClient;
    env.checkClientCreated = [&](OpenClawClient* client) {
        forwardsAtClient = sshd.runningForwards();
        QObject::connect(client, &OpenClawClient::connectionStateChanged, client, [&](const auto& state) {
            using Kind = OpenClawClient::ConnectionState::Kind;
            if (!loop && !state.is(Kind::connecting) && !state.is(Kind::connected))
                loop.emplace();
        });
    };
    auto form = cloudForm();
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::matched; }, 30000));
    form->save();
    ASSERT_TRUE(settled(*form));
    ASSERT_TRUE(loop);
    ASSERT_TRUE(waitUntil([&] { return !checkManager && !loop->turns().isEmpty(); }, 10000));
    loop->stop();
    EXPECT_TRUE(form->saveErrorMessage()) << "the handshake behind the forward cannot succeed";
    ASSERT_EQ(forwardsAtClient.size(), 1);
    EXPECT_LT(loop->longestWait(), TestSupport::heldLoopMs);
    // Killed once terminate had its while.
    EXPECT_TRUE(waitUntil([&] { return sshd.runningForwards().isEmpty(); }, 15000));
}

// What the sheet says when ssh refuses: for a key that needs a passphrase, the refusal of the
// name the user typed (not of the last built-in name tried) and why; for a changed host key, one
// sentence with the command that clears the old key, in place of ssh's banner.
// Each refusal is a case of its own: the match tries every built-in name through ssh before it
// fails, which on a loaded machine takes a good part of a test's time.
struct SSHRefusalCase {
    const char* name;
    bool changedHostKey;
};

// Against sshd with its release's rules on failed logins, as a user's server has them: OpenSSH 9.8
// and later turn the address away for a while once its logins failed, so the search over user
// names and the save after it may find the connection dropped before ssh logs in.
struct SSHRefusalTest : CloudTest, ::testing::WithParamInterface<SSHRefusalCase> {
    SSHRefusalTest() { penalties = SshTestServer::Penalties::asTheReleaseHas; }
};

TEST_P(SSHRefusalTest, SSHRefusalsNameTheTypedUserThePassphraseAndAChangedHostKey) {
    const bool changedHostKey = GetParam().changedHostKey;
    QString key = sshd.clientKeyPath();
    if (!changedHostKey) {
        key = sshd.addClientKey(QStringLiteral("id_with_passphrase"), QStringLiteral("secret"));
        ASSERT_FALSE(key.isEmpty());
    }
    TestSupport::writeFile(sshd.knownHostsPath(),
                           changedHostKey ? SshRefusalTexts::otherHostKeyLine(sshd.port()) : QByteArray());
    auto form = shownForm(cloudAgent());
    form->setSSHUsernameInput(QStringLiteral("root"));
    form->chooseSSHPrivateKey(key);
    form->setServerAddressInput(sshd.address());
    ASSERT_TRUE(waitUntil([&] { return form->sshUsernameMatchState().kind == Match::Kind::failed; }, 60000));
    EXPECT_EQ(form->sshUsernameInput(), QStringLiteral("root"));
    ASSERT_TRUE(form->canSave());
    form->save();
    ASSERT_TRUE(settled(*form));
    SshRefusalTexts::expectCause(form->saveErrorMessage().value_or(QString()), changedHostKey, sshd.port(),
                                 fixture.localization);
    EXPECT_EQ(fixture.store->agentConfig(cloudAgent().id), OpenClawAgentConfig{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, SSHRefusalTest,
                         ::testing::Values(SSHRefusalCase{"passphrase", false}, SSHRefusalCase{"changedHostKey", true}),
                         TestSupport::CaseName());

TEST(OpenClawGatewayCheckTest, HandshakeTimeoutsByKind) {
    using Error = OpenClawClient::ClientError;
    const QString given = QStringLiteral("ローカル OpenClaw とのハンドシェイクがタイムアウトしました。");
    struct Case {
        Error error;
        bool timeout;
    };
    for (const Case& c :
         {Case{{Error::Kind::connectionTimeout, {}}, true}, Case{{Error::Kind::connectionFailed, given}, true},
          Case{{Error::Kind::connectionFailed, QStringLiteral("gateway: Timed Out")}, true},
          Case{{Error::Kind::connectionFailed, QStringLiteral("握手超时")}, true},
          Case{{Error::Kind::connectionFailed, QStringLiteral("pairing required")}, false},
          Case{{Error::Kind::missingGatewayAddress, {}}, false}})
        EXPECT_EQ(OpenClawGatewayCheck::isHandshakeTimeout(c.error, given), c.timeout) << qPrintable(c.error.text);
}

// --- One-click link

TEST_F(FormTest, PageLinkWithNoGatewayAsksForTheAddress) {
    ModelSettingsPageModel page(*fixture.store, fixture.localization, env);
    page.startLocalGatewayDetection();
    EXPECT_TRUE(waitUntil([&] { return !page.canOfferOneClickLink(localAgent().id); }));
    page.autoAssociateLocalGateway(localAgent());
    EXPECT_EQ(page.localAutoAssociatingAgentID(), localAgent().id);
    page.autoAssociateLocalGateway(localAgent());  // a second click while linking
    ASSERT_TRUE(waitUntil([&] { return !page.localAutoAssociatingAgentID(); }, 30000));
    EXPECT_EQ(page.editingAgent(), localAgent());
    EXPECT_EQ(page.agentSheetInitialErrorMessage(),
              fixture.localization.localized(QStringLiteral("openclaw.manualPrompt")));
    EXPECT_EQ(fixture.beeps, 1);
    EXPECT_TRUE(fixture.store->agentConfig(localAgent().id).gatewayAddress.isEmpty());
    page.presentAgentSheet(localAgent());  // the card's own click opens it without the error
    EXPECT_FALSE(page.agentSheetInitialErrorMessage());
}

TEST_F(FormTest, OneClickLinksTheGatewayNamedInTheHomeFolder) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    const QByteArray config = TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json"));
    fixture.writeHomeFile(QStringLiteral(".openclaw/openclaw.json"), config);
    const QString expected = QStringLiteral("ws://127.0.0.1:%1").arg(QUrl(gateway->url).port());

    ModelSettingsPageModel page(*fixture.store, fixture.localization, env);
    page.startLocalGatewayDetection();
    ASSERT_TRUE(waitUntil([&] { return page.canOfferOneClickLink(localAgent().id); }, 30000));
    EXPECT_EQ(page.detectedLocalOneClickGatewayAddress(), expected);
    EXPECT_FALSE(page.canOfferOneClickLink(cloudAgent().id));

    // The sheet finds it too and links it enabled, whatever its switch says, then closes.
    auto form = shownForm(localAgent());
    form->setEnabled(false);
    form->detectLocalGateway();
    ASSERT_TRUE(waitUntil([&] { return form->canOfferOneClickLink(); }, 30000));
    form->setGatewayAddressInput(QStringLiteral("1"));
    EXPECT_FALSE(form->canOfferOneClickLink());
    form->setGatewayAddressInput(QString());
    EXPECT_TRUE(form->canOfferOneClickLink());

    // With nothing left to find, a click still links: the detected address needs no new handshake.
    QFile::remove(QDir(fixture.home).filePath(QStringLiteral(".openclaw/openclaw.json")));
    page.autoAssociateLocalGateway(localAgent());
    ASSERT_TRUE(waitUntil([&] { return !page.localAutoAssociatingAgentID(); }));
    OpenClawAgentConfig stored = fixture.store->agentConfig(localAgent().id);
    EXPECT_EQ(stored.gatewayAddress, expected);
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_FALSE(page.editingAgent());
    EXPECT_EQ(fixture.beeps, 0);
    ASSERT_TRUE(waitUntil([&] { return !page.detectedLocalOneClickGatewayAddress(); }));
    EXPECT_FALSE(page.canOfferOneClickLink(localAgent().id));

    ASSERT_TRUE(
        fixture.store->saveAgentConfig(localAgent().id, {}, false, std::nullopt, std::nullopt, std::nullopt, true));
    QSignalSpy dismissed(form.get(), &Form::dismissRequested);
    form->autoAssociateLocalGateway();
    ASSERT_TRUE(settled(*form));
    EXPECT_EQ(dismissed.count(), 1);
    stored = fixture.store->agentConfig(localAgent().id);
    EXPECT_EQ(stored.gatewayAddress, expected);
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_TRUE(form->isEnabled());
}

}  // namespace

namespace {

TEST_F(FormTest, StoreRefusalAndAClosedSheetsMatch) {
    // A disabled agent whose address the store refuses: its error, one beep, nothing stored.
    auto local = shownForm(localAgent());
    local->setEnabled(false);
    local->setGatewayAddressInput(QStringLiteral("ws://"));
    ASSERT_TRUE(local->canSave());
    local->save();
    ASSERT_TRUE(settled(*local));
    ASSERT_TRUE(local->saveErrorMessage());
    EXPECT_EQ(fixture.beeps, 1);
    EXPECT_EQ(fixture.store->agentConfig(localAgent().id), OpenClawAgentConfig{});
    local->setEnabled(true);  // editing the switch clears the error
    EXPECT_FALSE(local->saveErrorMessage());

    // A match still waiting when the sheet goes away changes nothing afterwards.
    const QString log = fixture.dir.filePath(QStringLiteral("ssh.log"));
    SSHProgramScope ssh(recordingSSH(fixture.dir.path(), log));
    auto cloud = shownForm(cloudAgent());
    cloud->chooseSSHPrivateKey(writeKey(fixture.dir.filePath(QStringLiteral("k"))));
    cloud->setServerAddressInput(QStringLiteral("203.0.113.9"));
    EXPECT_EQ(cloud->sshUsernameMatchState(), Match::matching());
    cloud->sheetDisappeared();
    TestSupport::spin(900);  // past the pause the match waited
    EXPECT_EQ(cloud->sshUsernameMatchState(), Match::matching());
    EXPECT_TRUE(matchStarts.isEmpty());
    EXPECT_FALSE(QFile::exists(log));
}

}  // namespace

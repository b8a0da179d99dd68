// Against the real OpenClaw gateways that scripts/openclaw-test-gateway.sh starts
// for the test run (scripts/test.sh does that). Without them the tests skip, except
// under CI, where a missing gateway is a failure.
#include "ClientTestSupport.h"
#include "OpenClawTestGateway.h"
#include "TestSupport.h"
#include "openclaw/OpenClawDeviceAuthStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using State = OpenClawClient::ConnectionState;

constexpr int kConnectLimitMs = 30000;
const QString kAuthText = QStringLiteral("OpenClaw 认证失败，请检查云端 Gateway token 或设备授权状态。");
const QString kPairingText =
    QStringLiteral("当前设备尚未在该 OpenClaw 上完成配对，请先在云端 Dashboard 或 CLI 审批此设备。");

using RealGateway = OpenClawTestGateway;
const QString kMainPrefix = OpenClawTestGateway::mainPrefix;
const QString kPairingPrefix = OpenClawTestGateway::pairingPrefix;

// A client that reads the gateway's own configuration file, as a client on the gateway's computer does.
std::unique_ptr<OpenClawClient> localClient(ClientEnvironment& env, const RealGateway& gateway) {
    OpenClawClient::Options options = env.options(kConnectLimitMs);
    options.homeDirectory = gateway.home;
    auto client = std::make_unique<OpenClawClient>(options);
    EXPECT_TRUE(client->setActiveGateway(gateway.url, std::nullopt, std::nullopt));
    return client;
}

// A client whose gateway configuration is handed over at run time, as the cloud road does.
std::unique_ptr<OpenClawClient> clientWithConfig(ClientEnvironment& env, const RealGateway& gateway,
                                                 const QJsonObject& config) {
    auto client = std::make_unique<OpenClawClient>(env.options(kConnectLimitMs));
    EXPECT_TRUE(client->setActiveGateway(gateway.url, config, std::nullopt));
    return client;
}

QJsonObject configWithToken(const QString& token) {
    return {{"gateway", QJsonObject{{"auth", QJsonObject{{"token", token}}}}}};
}

QString deviceID(ClientEnvironment& env) {
    return (*OpenClawDeviceAuthStore(env.secrets()).loadDeviceIdentity().value()).deviceID;
}

// Runs the gateway's command line; its standard output, or nothing when it failed.
std::optional<QByteArray> runCli(const RealGateway& gateway, const QStringList& arguments) {
    QProcess process;
    process.start(gateway.cli, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openclaw " << qPrintable(arguments.join(' '))
                      << " failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

TEST(OpenClawGatewayIntegrationTest, ConnectsWithTheConfigurationFilesTokenAndThenWithTheDeviceToken) {
    REQUIRE_GATEWAY(gateway, kMainPrefix);
    ClientEnvironment env;

    // The gateway token from the configuration file, offering protocols 3 to 4.
    auto first = localClient(env, *gateway);
    EXPECT_TRUE(first->hasToken());
    const auto connected = await(first->waitUntilConnected(kConnectLimitMs));
    ASSERT_TRUE(connected) << qPrintable(connected.error().description());
    const QString tokenKey = OpenClawDeviceAuthStore::deviceTokenKey(QStringLiteral("127.0.0.1"), deviceID(env));
    ASSERT_TRUE(env.secrets().secrets().contains(tokenKey)) << "the hello carried no device token";
    first->tearDownQuietly();

    // A configuration without the gateway token: the stored device token is used.
    auto second = clientWithConfig(env, *gateway, {{"gateway", QJsonObject{{"port", 1}}}});
    EXPECT_FALSE(second->hasToken());
    const auto reconnected = await(second->waitUntilConnected(kConnectLimitMs));
    ASSERT_TRUE(reconnected) << qPrintable(reconnected.error().description());
    second->tearDownQuietly();

    // Without either token the same device is refused: the device token did the work.
    env.secrets().remove(tokenKey);
    auto third = clientWithConfig(env, *gateway, {{"gateway", QJsonObject{{"port", 1}}}});
    const auto refused = await(third->waitUntilConnected(kConnectLimitMs));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), kAuthText);
}

TEST(OpenClawGatewayIntegrationTest, AWrongTokenGivesTheAuthenticationTextAfterTheGatewayCloses) {
    REQUIRE_GATEWAY(gateway, kMainPrefix);
    ClientEnvironment env;
    auto client = clientWithConfig(env, *gateway, configWithToken(QStringLiteral("wrong-token")));
    const auto refused = await(client->waitUntilConnected(kConnectLimitMs));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), kAuthText);
    // The gateway closes the socket right after the refusal; the text stays.
    EXPECT_FALSE(waitUntil([&] { return client->connectionState() != State::error(kAuthText); }, 1000));
    EXPECT_EQ(client->connectionState(), State::error(kAuthText));
}

TEST(OpenClawGatewayIntegrationTest, ANewDeviceIsPairedByApprovalAndThenConnects) {
    REQUIRE_GATEWAY(gateway, kPairingPrefix);
    ASSERT_FALSE(gateway->cli.isEmpty()) << "ZUMVEL_OPENCLAW_PAIRING_GATEWAY_CLI is not set";
    ClientEnvironment env;
    auto client = localClient(env, *gateway);
    const auto refused = await(client->waitUntilConnected(kConnectLimitMs));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), kPairingText);

    const std::optional<QByteArray> listed = runCli(*gateway, {"devices", "list", "--json"});
    ASSERT_TRUE(listed);
    const QString ourDevice = deviceID(env);
    QString requestID;
    for (const QJsonValue& pending : QJsonDocument::fromJson(*listed).object().value("pending").toArray()) {
        if (pending.toObject().value("deviceId").toString() == ourDevice)
            requestID = pending.toObject().value("requestId").toString();
    }
    ASSERT_FALSE(requestID.isEmpty()) << "no pending request for our device in " << listed->toStdString();
    ASSERT_TRUE(runCli(*gateway, {"devices", "approve", requestID}));

    const auto connected = await(client->waitUntilConnected(kConnectLimitMs));
    ASSERT_TRUE(connected) << qPrintable(connected.error().description());
}

}  // namespace

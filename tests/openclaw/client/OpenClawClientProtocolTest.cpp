/*
 * Drives an OpenClawClient against a scripted local gateway and checks the wire protocol of its
 * connection: the signed connect request it sends after the gateway's challenge, which token that
 * request carries, what the client keeps from the hello reply, how a refused hello becomes an
 * error state, and how pings, responses and events are handled once connected. Each fixture test
 * starts a gateway that answers every connect with a plain hello. Clients are built over one
 * shared ClientEnvironment, so the device identity and secrets stored by one client are seen by
 * the next. Tests wait on the client's connection state rather than sleeping. A standalone test
 * checks how run status strings are classified.
 */
#include "ClientTestSupport.h"
#include "ScriptedGatewayServer.h"
#include "openclaw/OpenClawDeviceAuthStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

using State = OpenClawClient::ConnectionState;

// The three texts a refused hello maps to. The refusal test compares the client's error message to
// them character for character, so any change to the client's wording must be made here too.
const QString kAuthText = QStringLiteral("OpenClaw 认证失败，请检查云端 Gateway token 或设备授权状态。");
const QString kPairingText =
    QStringLiteral("当前设备尚未在该 OpenClaw 上完成配对，请先在云端 Dashboard 或 CLI 审批此设备。");
const QString kIdentityText = QStringLiteral("OpenClaw 需要设备身份校验，请升级到最新版本后重试。");

// Each test gets one listening gateway and one environment. Every client made by makeClient reads
// its configuration and secrets from that environment.
class OpenClawClientProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The gateway must be listening before any client is pointed at gateway.address(); ASSERT
        // ends the test here if it is not.
        ASSERT_TRUE(gateway.listen());
        // Answers every connect with a plain hello unless a test scripts otherwise.
        gateway.setHandler([this](const QJsonObject& frame) {
            // Frames other than connect are recorded by the gateway but get no answer unless a
            // test installs its own handler.
            if (frame.value("method") == "connect")
                gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
        });
    }

    // A client of the scripted gateway; `configToken` becomes the local configuration file's gateway token.
    std::unique_ptr<RecordingClient> makeClient(const std::optional<QString>& configToken = std::nullopt) {
        // A configuration file is written only when a token is given. With nullopt, whatever file
        // the environment already holds stays in place, which is why the token-choice test resets
        // it after each case.
        if (configToken)
            env.writeOpenClawConfig({{"gateway", QJsonObject{{"auth", QJsonObject{{"token", *configToken}}}}}});
        auto client = std::make_unique<RecordingClient>(env.options());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(client->setActiveGateway(gateway.address(), std::nullopt, std::nullopt));
        return client;
    }

    // False if the state never reaches `until` before waitUntil gives up. Tests pass connecting or
    // error to stop at those states instead.
    bool connectAndWait(OpenClawClient& client, State::Kind until = State::Kind::connected) {
        client.connect();
        return waitUntil([&] { return client.connectionState().kind == until; });
    }

    // Returns the latest connect frame, so a test that connects several clients to one gateway
    // sees the most recent handshake. Returns an empty object when no connect has arrived yet.
    QJsonObject lastConnectParams() const {
        const QList<QJsonObject> connects = gateway.framesWithMethod("connect");
        return connects.isEmpty() ? QJsonObject() : connects.last().value("params").toObject();
    }

    // Dereferences the loaded identity without a check, so it is only called after a connect has
    // created and stored one.
    OpenClawDeviceIdentity storedIdentity() {
        return *OpenClawDeviceAuthStore(env.secrets()).loadDeviceIdentity().value();
    }

    ClientEnvironment env;
    ScriptedGatewayServer gateway;
};

// The nonce set here must come back both in device.nonce and as the last field of the signed text.
TEST_F(OpenClawClientProtocolTest, AnswersTheChallengeWithASignedConnectRequest) {
    gateway.setNonce(QStringLiteral("challenge-nonce-42"));
    auto client = makeClient(QStringLiteral("gw-token"));
    // Taken before connecting so that signedAt can be bounded between this moment and the moment
    // after the handshake.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(connectAndWait(*client));

    const QJsonObject frame = gateway.framesWithMethod("connect").value(0);
    EXPECT_EQ(frame.value("type"), "req");
    // The request id must be an uppercase, dash-separated UUID.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(frame.value("id").toString())
                    .hasMatch());
    const QJsonObject params = frame.value("params").toObject();
    EXPECT_EQ(params.value("minProtocol"), 3);
    EXPECT_EQ(params.value("maxProtocol"), 4);
    EXPECT_EQ(params.value("client").toObject(), (QJsonObject{{"id", "openclaw-macos"},
                                                              {"displayName", "quorvi"},
                                                              {"version", "1.0.0"},
                                                              {"platform", "macOS"},
                                                              {"mode", "backend"}}));
    EXPECT_EQ(params.value("role"), "operator");
    EXPECT_EQ(params.value("scopes").toArray(),
              (QJsonArray{"operator.admin", "operator.approvals", "operator.pairing"}));
    EXPECT_EQ(params.value("caps").toArray(), QJsonArray{"tool-events"});
    EXPECT_EQ(params.value("commands").toArray(), QJsonArray());
    // The configured gateway token is sent as auth.token. The same string reappears in the signed
    // text below.
    EXPECT_EQ(params.value("auth").toObject(), (QJsonObject{{"token", "gw-token"}}));

    const QJsonObject device = params.value("device").toObject();
    const OpenClawDeviceIdentity identity = storedIdentity();
    EXPECT_EQ(device.value("id").toString(), identity.deviceID);
    EXPECT_EQ(device.value("publicKey").toString(), identity.publicKeyBase64URL);
    EXPECT_EQ(device.value("nonce").toString(), QStringLiteral("challenge-nonce-42"));
    // signedAt is in milliseconds since the epoch, the same unit as currentMSecsSinceEpoch.
    const qint64 signedAt = device.value("signedAt").toInteger();
    EXPECT_GE(signedAt, before);
    EXPECT_LE(signedAt, QDateTime::currentMSecsSinceEpoch());

    // The device id is the SHA-256 of the raw key, and the signature covers the nine-field text.
    const QByteArray publicKey = *OpenClawDeviceIdentity::decodeBase64URL(device.value("publicKey").toString());
    // 32 bytes is the public key size that crypto_sign_verify_detached expects.
    ASSERT_EQ(publicKey.size(), 32);
    EXPECT_EQ(device.value("id").toString(), OpenClawDeviceIdentity::sha256Hex(publicKey));
    const QString signatureText = device.value("signature").toString();
    // 86 characters is a 64-byte signature in unpadded base64url: 64 × 8 = 512 bits, and 512 / 6 ≈
    // 85.3, rounded up to 86.
    EXPECT_EQ(signatureText.size(), 86);
    const QByteArray signature = *OpenClawDeviceIdentity::decodeBase64URL(signatureText);
    // Nine '|'-separated fields: the v2 tag, device id, client id, mode, role, comma-joined
    // scopes, signedAt, token and nonce. The client must sign exactly these bytes.
    const QByteArray signedText = QStringLiteral(
                                      "v2|%1|openclaw-macos|backend|operator|operator.admin,"
                                      "operator.approvals,operator.pairing|%2|gw-token|challenge-nonce-42")
                                      .arg(identity.deviceID)
                                      .arg(signedAt)
                                      .toUtf8();
    // libsodium returns 0 only when the signature is valid for exactly these bytes under this key.
    EXPECT_EQ(
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    reinterpret_cast<const unsigned char*>(signedText.constData()), signedText.size(),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())),
        0);

    // A second client presents the same device.
    auto second = makeClient(QStringLiteral("gw-token"));
    ASSERT_TRUE(connectAndWait(*second));
    EXPECT_EQ(lastConnectParams().value("device").toObject().value("id").toString(), identity.deviceID);
}

// Worked cases: " gw " is trimmed to "gw" and wins over the stored token. "   " trims to nothing,
// so the device token stored for this host and device is used instead. With neither token present,
// no auth member is sent at all.
TEST_F(OpenClawClientProtocolTest, ChoosesTheGatewayTokenElseTheStoredDeviceToken) {
    struct Case {
        const char* name;
        std::optional<QString> configToken;
        std::optional<QString> deviceToken;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"gateway token wins", QStringLiteral(" gw "), QStringLiteral("dev-tok"), QStringLiteral("gw")},
        {"blank gateway token", QStringLiteral("   "), QStringLiteral("dev-tok"), QStringLiteral("dev-tok")},
        {"no configuration", std::nullopt, QStringLiteral("dev-tok"), QStringLiteral("dev-tok")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient(c.configToken);
        // Created before connecting so the token can be stored under the device id that the client
        // will then load.
        const OpenClawDeviceIdentity identity =
            OpenClawDeviceAuthStore(env.secrets()).loadOrCreateDeviceIdentity().value();
        // The key combines the gateway host the client connects to with the device id.
        const QString tokenKey = OpenClawDeviceAuthStore::deviceTokenKey("127.0.0.1", identity.deviceID);
        if (c.deviceToken)
            env.secrets().write(tokenKey, *c.deviceToken);
        else
            env.secrets().remove(tokenKey);
        ASSERT_TRUE(connectAndWait(*client));
        const QJsonObject params = lastConnectParams();
        // With no token the auth member is absent, not present and empty.
        EXPECT_EQ(params.contains("auth"), c.expected.has_value());
        EXPECT_EQ(params.value("auth").toObject().value("token").toString(), c.expected.value_or(QString()));
        const QJsonObject device = params.value("device").toObject();
        // The signature must cover the token actually chosen, or an empty token field when none
        // was sent.
        const QByteArray signedText =
            OpenClawDeviceIdentity::signedText(identity.deviceID, device.value("signedAt").toInteger(),
                                               c.expected.value_or(QString()), gateway.nonce())
                .toUtf8();
        const QByteArray signature = *OpenClawDeviceIdentity::decodeBase64URL(device.value("signature").toString());
        const QByteArray publicKey = *OpenClawDeviceIdentity::decodeBase64URL(identity.publicKeyBase64URL);
        EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                              reinterpret_cast<const unsigned char*>(signedText.constData()),
                                              signedText.size(),
                                              reinterpret_cast<const unsigned char*>(publicKey.constData())),
                  0);
        // The client is destroyed and the configuration emptied, because makeClient(nullopt) in
        // the next case would otherwise keep this case's token.
        client.reset();
        env.writeOpenClawConfig({});
    }
}

TEST_F(OpenClawClientProtocolTest, StoresTheHelloDeviceTokenTrimmedAndIgnoresABlankOne) {
    auto client = makeClient(QStringLiteral("gw"));
    QString nextToken = QStringLiteral("  dev-1  ");
    // The handler captures nextToken by reference, so reassigning it changes the token in the next
    // hello.
    gateway.setHandler([&](const QJsonObject& frame) {
        if (frame.value("method") == "connect")
            gateway.sendFrame(ScriptedGatewayServer::helloOk(frame, nextToken));
    });
    ASSERT_TRUE(connectAndWait(*client));
    OpenClawDeviceAuthStore store(env.secrets());
    const QString deviceID = storedIdentity().deviceID;
    // "  dev-1  " is stored as "dev-1": the hello's device token is trimmed before it is saved.
    EXPECT_EQ(store.loadDeviceToken("127.0.0.1", deviceID), QStringLiteral("dev-1"));

    nextToken = QStringLiteral("   ");
    // Calling connect on a connected client goes through connecting again. The test waits for
    // connecting first, then for connected; the second hello carries the blank token.
    ASSERT_TRUE(connectAndWait(*client, State::Kind::connecting));
    ASSERT_TRUE(waitUntil([&] { return client->connectionState() == State::connected(); }));
    // The blank token neither overwrites nor clears the stored one.
    EXPECT_EQ(store.loadDeviceToken("127.0.0.1", deviceID), QStringLiteral("dev-1"));
}

TEST_F(OpenClawClientProtocolTest, MapsARefusedHelloAndKeepsItsTextWhenTheGatewayCloses) {
    struct Case {
        QString code;
        QString detailsCode;
        QString message;
        QString expectedText;
        bool tokenRemoved;
    };
    // Each case gives the error code, the details code, the message, the expected text, and
    // whether the stored device token is removed. Worked examples: " unauthorized " with no
    // details maps to the auth text, so the code is trimmed and compared without regard to case.
    // UNAUTHORIZED with NOT_PAIRED details shows the pairing text yet still drops the token. An
    // unknown code with a blank message falls back to a generic text. PROTOCOL_MISMATCH shows its
    // own message, trimmed.
    const QList<Case> cases = {
        {"INVALID_REQUEST", "AUTH_TOKEN_MISMATCH", "unauthorized: gateway token mismatch", kAuthText, true},
        {"INVALID_REQUEST", "AUTH_TOKEN_MISSING", "unauthorized: token missing", kAuthText, true},
        {"INVALID_REQUEST", "DEVICE_AUTH_SIGNATURE_INVALID", "device signature invalid", kIdentityText, false},
        {"NOT_PAIRED", "PAIRING_REQUIRED", "pairing required", kPairingText, false},
        {" unauthorized ", "", "nope", kAuthText, true},
        {"UNAUTHORIZED", "NOT_PAIRED", "nope", kPairingText, true},
        {"DEVICE_IDENTITY_REQUIRED", "", "", kIdentityText, false},
        {"INVALID_DEVICE_TOKEN", "", "   ", QStringLiteral("未知错误"), true},
        {"INVALID_REQUEST", "PROTOCOL_MISMATCH", " protocol mismatch ", QStringLiteral("protocol mismatch"), false},
    };
    // Drops the default hello answer; each case installs its own refusing handler below.
    gateway.setHandler({});
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.code + "/" + c.detailsCode));
        auto client = makeClient();
        const QString deviceID = OpenClawDeviceAuthStore(env.secrets()).loadOrCreateDeviceIdentity().value().deviceID;
        const QString tokenKey = OpenClawDeviceAuthStore::deviceTokenKey("127.0.0.1", deviceID);
        // A stored token is needed so the test can observe whether the refusal removes it.
        env.secrets().write(tokenKey, QStringLiteral("dev-tok"));
        gateway.setHandler([&](const QJsonObject& frame) {
            if (frame.value("method") != "connect")
                return;
            gateway.sendFrame(ScriptedGatewayServer::errorResponse(frame, c.code, c.message, c.detailsCode));
            // The gateway closes the socket right after refusing. The following checks make sure
            // the close does not replace the error state.
            gateway.closeConnection(QWebSocketProtocol::CloseCodePolicyViolated);
        });
        ASSERT_TRUE(connectAndWait(*client, State::Kind::error));
        EXPECT_EQ(client->connectionState().message, c.expectedText);
        ASSERT_TRUE(waitUntil([&] { return gateway.openConnections() == 0; }));
        // Lets the client handle the close before its state is compared again.
        QCoreApplication::processEvents();
        EXPECT_EQ(client->connectionState(), State::error(c.expectedText));
        EXPECT_EQ(!env.secrets().secrets().contains(tokenKey), c.tokenRemoved);
    }
}

TEST_F(OpenClawClientProtocolTest, AnswersAnApplicationPingWithAPongOnly) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    // Counts what was received before the pings, so only the replies to them are examined.
    const int before = gateway.receivedTexts().size();
    gateway.sendText(R"({"method":"ping"})");
    // Any frame whose method is ping gets a pong and nothing else, even one that is also a chat
    // event. The check at the end of the test confirms it is not delivered as a chat event.
    gateway.sendText(R"({"type":"event","event":"chat","method":"ping","payload":{"state":"delta"}})");
    ASSERT_TRUE(waitUntil([&] { return gateway.receivedTexts().size() == before + 2; }));
    for (int i = before; i < before + 2; ++i)
        EXPECT_EQ(QJsonDocument::fromJson(gateway.receivedTexts()[i]).object(), (QJsonObject{{"method", "pong"}}));
    EXPECT_TRUE(client->chatEvents.isEmpty());
}

TEST_F(OpenClawClientProtocolTest, MatchesResponsesByIdAndDropsTheRest) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    // Registers req-1 as an outstanding chat send for run-1, so only a response carrying that id
    // can settle it.
    client->addPendingRequest("req-1", {OpenClawClient::PendingRequest::Kind::chatSend, "run-1"});

    // Neither an unknown id nor a missing id settles anything, even with a device token in it.
    QJsonObject stray = ScriptedGatewayServer::helloOk({{"id", "unknown"}}, "stray-token");
    gateway.sendFrame(stray);
    // The same frame again, now with no id at all.
    stray.remove("id");
    gateway.sendFrame(stray);
    gateway.sendFrame(
        {{"type", "res"}, {"id", "req-1"}, {"ok", true}, {"payload", QJsonObject{{"status", "accepted"}}}});
    ASSERT_TRUE(waitUntil([&] { return !client->chatSendResponses.isEmpty(); }));
    const auto response = client->chatSendResponses.first();
    EXPECT_EQ(response.runId, "run-1");
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.payload, (QJsonObject{{"status", "accepted"}}));
    EXPECT_FALSE(response.error.has_value());
    // A settled request leaves the pending map.
    EXPECT_FALSE(client->pendingRequests().contains("req-1"));
    EXPECT_EQ(client->connectionState(), State::connected());
    // Confirms the stray frames' token was never written to any secret.
    for (const QString& secret : env.secrets().secrets())
        EXPECT_NE(secret, QStringLiteral("stray-token"));
}

TEST_F(OpenClawClientProtocolTest, RoutesEventsToTheRunHooksAndDropsUnknownFrames) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    const QJsonObject payload{{"runId", "r"}, {"state", "delta"}};
    const QJsonObject inner{{"runId", "inner"}};
    // Noise that must be dropped without error: non-JSON text, a JSON array, a request sent by the
    // gateway, a chat event whose payload is a string, a tick with no chat member, and a health
    // event.
    const QList<QByteArray> noise = {"not json",
                                     "[1,2]",
                                     R"({"type":"req","id":"x","method":"agent"})",
                                     R"({"type":"event","event":"chat","payload":"text"})",
                                     R"({"type":"event","event":"tick","payload":{"ts":1}})",
                                     R"({"type":"event","event":"health","payload":{}})"};
    for (const QByteArray& text : noise)
        gateway.sendText(text);
    gateway.sendFrame({{"type", "event"}, {"event", "chat"}, {"payload", payload}});
    gateway.sendFrame({{"type", "event"}, {"event", "agent"}, {"payload", payload}});
    // An event named room.chat.delta is also delivered as a chat event.
    gateway.sendFrame({{"type", "event"}, {"event", "room.chat.delta"}, {"payload", payload}});
    // A tick carrying a chat member delivers that inner object as a chat event. Together with the
    // two events above, this makes the three chat events expected below.
    gateway.sendFrame({{"type", "event"}, {"event", "tick"}, {"payload", QJsonObject{{"chat", inner}}}});
    ASSERT_TRUE(waitUntil([&] { return client->chatEvents.size() == 3; }));
    EXPECT_EQ(client->chatEvents, (QList<QJsonObject>{payload, payload, inner}));
    EXPECT_EQ(client->agentEvents, QList<QJsonObject>{payload});
    EXPECT_EQ(client->connectionState(), State::connected());
}

TEST(OpenClawClientProtocolStatusTest, ReadsRunStatuses) {
    using Kind = OpenClawClient::RunStatusKind;
    // Statuses are trimmed and compared without regard to case, and an empty status counts as
    // intermediate. For example, " Completed " is final and TIMED_OUT is a failure.
    const QList<QPair<QString, Kind>> cases = {
        {" Completed ", Kind::final}, {"accepted", Kind::intermediate}, {"", Kind::intermediate},
        {"TIMED_OUT", Kind::failure}, {"canceled", Kind::failure},      {"succeeded", Kind::final},
    };
    for (const auto& [status, kind] : cases)
        EXPECT_EQ(OpenClawClient::runStatusKind(status), kind) << qPrintable(status);
}

}  // namespace

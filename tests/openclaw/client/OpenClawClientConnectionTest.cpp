#include "ClientTestSupport.h"
#include "ScriptedGatewayServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

using State = OpenClawClient::ConnectionState;
using ClientError = OpenClawClient::ClientError;

class OpenClawClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gateway.listen());
        gateway.setHandler([this](const QJsonObject& frame) {
            if (frame.value("method") == "connect")
                gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
        });
    }

    std::unique_ptr<RecordingClient> makeClient(int connectTimeoutMs = 5000, const QString& address = {}) {
        auto client = std::make_unique<RecordingClient>(env.options(connectTimeoutMs));
        EXPECT_TRUE(
            client->setActiveGateway(address.isEmpty() ? gateway.address() : address, std::nullopt, std::nullopt));
        return client;
    }

    bool connectAndWait(OpenClawClient& client) {
        client.connect();
        return waitUntil([&] { return client.connectionState() == State::connected(); });
    }

    // Records a run whose error callback appends to `errors`.
    static void startRun(RecordingClient& client, QStringList& errors) {
        OpenClawClient::ActiveChat chat;
        chat.runId = QStringLiteral("run-1");
        chat.onError = [&errors](const QString& message) { errors.append(message); };
        client.setActiveChat(chat);
        client.addPendingRequest("req-1", {OpenClawClient::PendingRequest::Kind::chatSend, "run-1"});
    }

    ClientEnvironment env;
    ScriptedGatewayServer gateway;
};

TEST_F(OpenClawClientConnectionTest, AGatewayCloseFailsTheRunWithTheCloseCode) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    QStringList errors;
    startRun(*client, errors);
    gateway.closeConnection(QWebSocketProtocol::CloseCodePolicyViolated);
    const State expected = State::error(QStringLiteral("连接被服务端关闭（code: 1008）"));
    ASSERT_TRUE(waitUntil([&] { return client->connectionState() == expected; }));
    EXPECT_EQ(errors, QStringList{expected.message});
    EXPECT_FALSE(client->activeChat().has_value());
    EXPECT_TRUE(client->pendingRequests().isEmpty());
}

TEST_F(OpenClawClientConnectionTest, ASilentGatewayRunsIntoTheConnectTimeLimit) {
    gateway.setChallengeOnConnect(false);
    // A limit that the socket's opening handshake fits in on a loaded machine too: the socket
    // the limit ends is an open one, closed as going away.
    auto client = makeClient(2000);
    client->connect();
    EXPECT_EQ(client->connectionState(), State::connecting());
    ASSERT_TRUE(waitUntil([&] { return client->connectionState().is(State::Kind::error); }));
    EXPECT_EQ(client->connectionState().message, QStringLiteral("连接 OpenClaw 超时，请确认服务仍在运行。"));
    ASSERT_TRUE(waitUntil([&] { return !gateway.clientCloseCodes().isEmpty(); }));
    EXPECT_EQ(gateway.clientCloseCodes(), QList<int>{1001});
}

// A gateway whose port accepts while it still starts leaves the handshake unanswered for a while.
// A wait whose own limit is longer than the connect time limit tries again when that limit ends
// the attempt, and is answered once the gateway is up.
TEST_F(OpenClawClientConnectionTest, AnUnansweredHandshakeIsTriedAgainWithinTheWaitsLimit) {
    gateway.setChallengeOnConnect(false);
    auto client = makeClient(1000);
    // Up after the first attempt ran into the connect time limit.
    QObject::connect(client.get(), &OpenClawClient::connectionStateChanged, &gateway, [&](const State& state) {
        if (state.is(State::Kind::error))
            gateway.setChallengeOnConnect(true);
    });
    const auto connected = await(client->waitUntilConnected(15000));
    ASSERT_TRUE(connected) << qPrintable(connected.error().description());
    EXPECT_EQ(client->connectionState(), State::connected());
    EXPECT_EQ(gateway.connectionCount(), 2);
}

// Nothing listens: the refused socket ends the attempt at once, long before the connect time
// limit, and a wait for the connection reports that failure instead of waiting on.
TEST_F(OpenClawClientConnectionTest, ARefusedConnectionFailsAtOnce) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto client = makeClient(30000, QStringLiteral("127.0.0.1:%1").arg(port));
    const State refused =
        State::error(QStringLiteral("无法连接 OpenClaw（ws://127.0.0.1:%1）：Connection refused").arg(port));
    client->connect();
    ASSERT_TRUE(waitUntil([&] { return client->connectionState().is(State::Kind::error); }, 10000));
    EXPECT_EQ(client->connectionState(), refused);

    // A wait starts a new attempt, which is refused the same way.
    QElapsedTimer clock;
    clock.start();
    const auto waited = await(client->waitUntilConnected(20000));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), (ClientError{ClientError::Kind::connectionFailed, refused.message}));
    EXPECT_LT(clock.elapsed(), 5000);  // not the 20 s of the wait, nor the 30 s of the limit
}

TEST_F(OpenClawClientConnectionTest, ASecondConnectReplacesTheFirstSocketQuietly) {
    gateway.setChallengeOnConnect(false);
    auto client = makeClient();
    client->connect();
    // Open at both ends (the client may read the server's handshake late on a loaded machine):
    // the socket replaced below is an open one, not one still in its handshake.
    ASSERT_TRUE(waitUntil([&] {
        const QList<QWebSocket*> sockets = client->findChildren<QWebSocket*>();
        return gateway.openConnections() == 1 && sockets.size() == 1 &&
               sockets.first()->state() == QAbstractSocket::ConnectedState;
    }));
    gateway.setChallengeOnConnect(true);
    client->connect();
    ASSERT_TRUE(waitUntil([&] { return client->connectionState() == State::connected(); }));
    ASSERT_TRUE(waitUntil([&] { return gateway.clientCloseCodes() == QList<int>{1001}; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(client->connectionState(), State::connected());
    EXPECT_EQ(gateway.connectionCount(), 2);
}

TEST_F(OpenClawClientConnectionTest, CancellingARunClosesTheSocketWithoutReports) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    EXPECT_FALSE(client->cancelActiveChat());
    EXPECT_EQ(gateway.openConnections(), 1);

    QStringList errors;
    startRun(*client, errors);
    EXPECT_TRUE(client->cancelActiveChat());
    EXPECT_EQ(client->connectionState(), State::disconnected());
    ASSERT_TRUE(waitUntil([&] { return gateway.openConnections() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(client->connectionState(), State::disconnected());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(OpenClawClientConnectionTest, FailingTheConnectionFromOutsideFailsTheRun) {
    auto client = makeClient();
    ASSERT_TRUE(connectAndWait(*client));
    QStringList errors;
    startRun(*client, errors);
    client->failConnection(QStringLiteral("   "));
    EXPECT_EQ(client->connectionState(), State::connected());
    client->failConnection(QStringLiteral(" 隧道失败 "));
    EXPECT_EQ(client->connectionState(), State::error(QStringLiteral("隧道失败")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("OpenClaw 已断开连接。")});
    ASSERT_TRUE(waitUntil([&] { return gateway.openConnections() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(client->connectionState(), State::error(QStringLiteral("隧道失败")));
}

TEST_F(OpenClawClientConnectionTest, AProbeOfALiveSocketKeepsItConnected) {
    auto client = makeClient();
    client->probeConnection();  // not connected: nothing happens
    EXPECT_EQ(client->connectionState(), State::disconnected());
    ASSERT_TRUE(connectAndWait(*client));
    client->probeConnection();
    client->probeConnection();
    EXPECT_FALSE(waitUntil([&] { return client->connectionState() != State::connected(); },
                           OpenClawClient::probeTimeoutMs + 300));
}

TEST_F(OpenClawClientConnectionTest, WaitingConnectsAndReportsHowTheAttemptEnded) {
    auto client = makeClient();
    EXPECT_TRUE(await(client->waitUntilConnected(3000)));
    EXPECT_EQ(client->connectionState(), State::connected());

    gateway.setHandler([&](const QJsonObject& frame) {
        if (frame.value("method") == "connect")
            gateway.sendFrame(
                ScriptedGatewayServer::errorResponse(frame, "INVALID_REQUEST", "bad", "AUTH_TOKEN_MISMATCH"));
    });
    client->tearDownQuietly();
    const auto refused = await(client->waitUntilConnected(3000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (ClientError{ClientError::Kind::connectionFailed,
                           QStringLiteral("OpenClaw 认证失败，请检查云端 Gateway token 或设备授权状态。")}));

    gateway.setChallengeOnConnect(false);
    auto silent = makeClient(10000);
    const auto timedOut = await(silent->waitUntilConnected(500));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().kind, ClientError::Kind::connectionTimeout);
}

// A gateway in its first seconds refuses the handshake as the real one does: UNAVAILABLE,
// retryable after a time it names, then a close with 1013. The wait tries again after that time
// while its own limit leaves room, and otherwise reports the refusal.
TEST_F(OpenClawClientConnectionTest, AGatewayThatIsStillStartingIsTriedAgainAfterTheTimeItNames) {
    struct Case {
        const char* name;
        int refusals;
        int retryAfterMs;
        int waitLimitMs;
        bool connects;
    };
    for (const Case& c : {Case{"starting for two refusals", 2, 400, 30000, true},
                          Case{"no room left in the wait", 1000, 5000, 4000, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedGatewayServer starting;
        ASSERT_TRUE(starting.listen());
        int refused = 0;
        QList<qint64> attemptsAtMs;
        QElapsedTimer clock;
        starting.setHandler([&](const QJsonObject& frame) {
            if (frame.value("method") != "connect")
                return;
            attemptsAtMs.append(clock.elapsed());
            if (refused == c.refusals) {
                starting.sendFrame(ScriptedGatewayServer::helloOk(frame));
                return;
            }
            ++refused;
            QJsonObject refusal =
                ScriptedGatewayServer::errorResponse(frame, "UNAVAILABLE", "gateway starting; retry shortly");
            QJsonObject error = refusal.value("error").toObject();
            error.insert("retryable", true);
            error.insert("retryAfterMs", c.retryAfterMs);
            error.insert("details", QJsonObject{{"reason", "startup-sidecars"}});
            refusal.insert("error", error);
            starting.sendFrame(refusal);
            starting.closeConnection(QWebSocketProtocol::CloseCode(1013));
        });
        auto client = makeClient(5000, starting.address());
        clock.start();
        const auto connected = await(client->waitUntilConnected(c.waitLimitMs));
        if (c.connects) {
            ASSERT_TRUE(connected) << qPrintable(connected.error().description());
            EXPECT_EQ(client->connectionState(), State::connected());
            ASSERT_EQ(attemptsAtMs.size(), c.refusals + 1);
            for (qsizetype i = 1; i < attemptsAtMs.size(); ++i)
                EXPECT_GE(attemptsAtMs[i] - attemptsAtMs[i - 1], TestSupport::shortestTimerWaitMs(c.retryAfterMs))
                    << "attempt " << i;
        } else {
            ASSERT_FALSE(connected);
            EXPECT_EQ(connected.error(), (ClientError{ClientError::Kind::connectionFailed,
                                                      QStringLiteral("gateway starting; retry shortly")}));
            EXPECT_EQ(attemptsAtMs.size(), 1);
        }
        client->tearDownQuietly();
    }
}

TEST_F(OpenClawClientConnectionTest, WithoutAnAddressNothingConnects) {
    OpenClawClient client(env.options());
    client.connect();
    EXPECT_EQ(client.connectionState(),
              State::error(QStringLiteral("未找到 ~/.openclaw/openclaw.json，无法连接 OpenClaw。")));
    auto missingFile = await(client.waitUntilConnected(1000));
    ASSERT_FALSE(missingFile);
    EXPECT_EQ(missingFile.error().kind, ClientError::Kind::missingOpenClawConfig);

    env.writeOpenClawConfig({{"gateway", QJsonObject{{"port", 18789}}}});
    auto missingAddress = await(client.waitUntilConnected(1000));
    ASSERT_FALSE(missingAddress);
    EXPECT_EQ(missingAddress.error().kind, ClientError::Kind::missingGatewayAddress);
    EXPECT_EQ(missingAddress.error().description(),
              QStringLiteral("未能从本地 OpenClaw 配置里发现可用 Gateway 地址，请在设置里手动填写。"));
    EXPECT_EQ(gateway.connectionCount(), 0);
}

}  // namespace

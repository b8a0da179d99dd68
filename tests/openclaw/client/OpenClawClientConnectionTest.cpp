#include "ClientTestSupport.h"
#include "ConnectionRelay.h"
#include "ScriptedGatewayServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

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

// A gateway that accepts and stays silent may be one that is still starting: the wait holds on to
// its longer limit for it, and says so, whether the silence outlasts the wait's own limit within
// one attempt or across attempts that each end at the connect time limit.
TEST_F(OpenClawClientConnectionTest, AGatewayThatAcceptsAndStaysSilentIsWaitedForAsAStartingOne) {
    constexpr int waitLimitMs = 500;
    constexpr int startingLimitMs = 30000;
    struct Case {
        const char* name;
        int connectTimeoutMs;
    };
    for (const Case& c :
         {Case{"one attempt past the wait's limit", 30000}, Case{"attempts past the wait's limit", 300}}) {
        SCOPED_TRACE(c.name);
        ScriptedGatewayServer silent;
        ASSERT_TRUE(silent.listen());
        silent.setChallengeOnConnect(false);
        silent.setHandler([&](const QJsonObject& frame) {
            if (frame.value("method") == "connect")
                silent.sendFrame(ScriptedGatewayServer::helloOk(frame));
        });
        auto client = makeClient(c.connectTimeoutMs, silent.address());
        // The gateway answers once the wait's own limit has passed: within the one attempt, or
        // from its third attempt on.
        QTimer answer;
        answer.setSingleShot(true);
        QObject::connect(&answer, &QTimer::timeout, &silent, [&] { silent.sendChallenge(); });
        if (c.connectTimeoutMs > 3 * waitLimitMs)
            answer.start(3 * waitLimitMs);
        int endedAttempts = 0;
        QObject::connect(client.get(), &OpenClawClient::connectionStateChanged, &silent, [&](const State& state) {
            if (state.is(State::Kind::error) && ++endedAttempts == 2)
                silent.setChallengeOnConnect(true);
        });
        int told = 0;
        const auto connected = await(client->waitUntilConnected(waitLimitMs, startingLimitMs, [&] { ++told; }));
        ASSERT_TRUE(connected) << qPrintable(connected.error().description());
        EXPECT_EQ(client->connectionState(), State::connected());
        EXPECT_GE(told, 1);
    }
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
            starting.sendFrame(ScriptedGatewayServer::startingRefusal(frame, c.retryAfterMs));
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

// What a gateway whose port is open before it serves may answer the upgrade request with.
enum class EarlyAnswer { page200, unavailable503, reset, closeBeforeHello, unauthorized401 };

// Answers the client's upgrade request on `client` the way `answer` says; closeBeforeHello is the
// gateway's to give, after the upgrade.
void answerUpgrade(QTcpSocket* client, EarlyAnswer answer) {
    QObject::connect(client, &QTcpSocket::readyRead, client, [client, answer] {
        if (!client->readAll().contains("\r\n\r\n"))
            return;
        switch (answer) {
            case EarlyAnswer::page200:
                // Kept open, as a server that keeps its connections alive does.
                client->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 24\r\n\r\n"
                    "<html>starting...</html>");
                break;
            case EarlyAnswer::unavailable503:
                client->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                break;
            case EarlyAnswer::reset: {
                // A zero linger makes the close a reset.
                const linger reset{1, 0};
                ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                client->abort();
                break;
            }
            case EarlyAnswer::unauthorized401:
                client->write("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                break;
            case EarlyAnswer::closeBeforeHello:
                break;
        }
    });
}

// A gateway whose port accepts before it serves answers the upgrade request with something else for
// a while: a 503, a reset, or it upgrades and closes the socket without a word at the hello. The
// wait takes each as "still starting": it tries again after short pauses, beyond its own limit up
// to the starting limit, says that it waits, and the send then reaches the model. Any other answer
// (a page of some other server on that port, a refusal of access) ends the wait at once.
TEST_F(OpenClawClientConnectionTest, AGatewayThatAnswersAsAStartingOneIsWaitedForAndTheSendReachesTheModel) {
    struct Case {
        const char* name;
        EarlyAnswer answer;
        bool connects;
        const char* status = "";  // the answer's status, told when the wait ends at once
    };
    // Longer than the wait's own limit: only the starting limit lets the wait see the gateway ready.
    constexpr int kStartingForMs = 900;
    constexpr int kWaitLimitMs = 400;
    constexpr int kStartingLimitMs = 30000;
    for (const Case& c :
         {Case{"a 503 and a close", EarlyAnswer::unavailable503, true}, Case{"a reset", EarlyAnswer::reset, true},
          Case{"a close before the hello", EarlyAnswer::closeBeforeHello, true},
          Case{"an HTTP 200 page of another server", EarlyAnswer::page200, false, "200"},
          Case{"a 401 refuses access", EarlyAnswer::unauthorized401, false, "401"}}) {
        SCOPED_TRACE(c.name);
        ScriptedGatewayServer ready;
        ASSERT_TRUE(ready.listen());
        ConnectionRelay port(ready.port());
        ASSERT_TRUE(port.listen());
        // The gateway starts serving this long after its first early answer.
        QElapsedTimer sinceFirstAnswer;
        int earlyAnswers = 0;
        const auto starting = [&] {
            if (!sinceFirstAnswer.isValid()) {
                sinceFirstAnswer.start();
                QTimer::singleShot(kStartingForMs, &port, [&port] { port.setStandIn({}); });
            }
            return sinceFirstAnswer.elapsed() < kStartingForMs;
        };
        if (c.answer != EarlyAnswer::closeBeforeHello) {
            port.setStandIn([&](QTcpSocket* client) {
                starting();
                ++earlyAnswers;
                answerUpgrade(client, c.answer);
            });
        }
        ready.setHandler([&](const QJsonObject& frame) {
            if (frame.value("method") != "connect")
                return;
            if (c.answer == EarlyAnswer::closeBeforeHello && starting()) {
                ++earlyAnswers;
                ready.closeConnection(QWebSocketProtocol::CloseCodeNormal);
                return;
            }
            ready.sendFrame(ScriptedGatewayServer::helloOk(frame));
        });

        // Not a recording client: the run's events must reach the run.
        auto client = std::make_unique<OpenClawClient>(env.options(5000));
        ASSERT_TRUE(client->setActiveGateway(port.url(), std::nullopt, std::nullopt));
        client->setBoundChatSessionID(QUuid::createUuid());
        int saidWaiting = 0;
        QElapsedTimer clock;
        clock.start();
        const auto connected =
            await(client->waitUntilConnected(kWaitLimitMs, kStartingLimitMs, [&] { ++saidWaiting; }));
        if (!c.connects) {
            ASSERT_FALSE(connected);
            EXPECT_EQ(connected.error().kind, ClientError::Kind::connectionFailed);
            // Qt 6.8 tells a 401 without a challenge as the challenge it cannot meet, not by its status.
            const QString told = connected.error().description();
            EXPECT_TRUE(told.contains(QLatin1String(c.status)) ||
                        (c.answer == EarlyAnswer::unauthorized401 && told.contains(QLatin1String("WWW-Authenticate"))))
                << qPrintable(told);
            EXPECT_EQ(earlyAnswers, 1);
            EXPECT_EQ(saidWaiting, 0);
            continue;
        }
        ASSERT_TRUE(connected) << qPrintable(connected.error().description()) << " after " << clock.elapsed()
                               << " ms and " << earlyAnswers << " early answers";
        EXPECT_GE(clock.elapsed(), TestSupport::shortestTimerWaitMs(kStartingForMs));
        EXPECT_GE(earlyAnswers, 2);
        EXPECT_GE(saidWaiting, earlyAnswers - 1);
        // Short pauses: a gateway ready after 0.9 s is not left waiting for many seconds (the
        // longest pause is 1 s; the rest is room for a loaded machine).
        EXPECT_LT(clock.elapsed(), kStartingForMs + 5000);

        RunRecorder run;
        const auto sent = await(run.send(*client, QStringLiteral("asked while it started")));
        ASSERT_TRUE(sent) << qPrintable(sent.error().description());
        ASSERT_TRUE(waitUntil([&] { return !ready.framesWithMethod("agent").isEmpty(); }));
        const QJsonObject request = ready.framesWithMethod("agent").first();
        const QJsonObject params = request.value("params").toObject();
        EXPECT_TRUE(params.value("message").toString().contains(QStringLiteral("asked while it started")));
        ready.answerAgentRequest(request, QStringLiteral("answered once it was ready"));
        ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
        const RunRecorder::Completion answered{QStringLiteral("answered once it was ready"), std::nullopt};
        EXPECT_EQ(run.completions, QList<RunRecorder::Completion>{answered}) << qPrintable(run.errors.join('\n'));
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

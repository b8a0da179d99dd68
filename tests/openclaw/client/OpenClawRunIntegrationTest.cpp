// Agent runs against the real OpenClaw gateway of the test run, whose fake model
// (tests/support/GatewayFakeModel.cpp) echoes what reached it.
#include "ClientTestSupport.h"
#include "OpenClawTestGateway.h"
#include "StartedOpenClawGateway.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

constexpr int kConnectLimitMs = 30000;
constexpr int kRunLimitMs = 60000;
// A "long:" run goes on for a minute; an answer that waited for it comes later than this.
constexpr int kAnswerWithoutWaitingMs = 30000;
// How long a send of the conversation waits for the gateway's connection, and how long once the
// gateway has answered as one that is still starting (the conversation's limits).
constexpr int kSendConnectLimitMs = 12000;
constexpr int kSendStartingLimitMs = 60000;
// A wait gives up this much short of its limit at most: when the next try, after the time a
// starting gateway names (it may name up to 5 s) or the client's own pause, would not fit.
constexpr int kLongestPauseBeforeTryingAgainMs = 5000;
// How long the gateway's port may take to accept after its start: 20.6–24.3 s were measured here
// beside 9 busy processes on 8 cores; with the send's 60 s wait the test stays within its 120 s.
constexpr int kPortAcceptLimitMs = 45000;

// A client whose socket the test can break.
class TestClient : public OpenClawClient {
public:
    using OpenClawClient::OpenClawClient;
    using OpenClawClient::webSocket;
};

class OpenClawRunIntegrationTest : public ::testing::Test {
protected:
    // A client on the gateway's computer: it reads the gateway's own configuration file.
    // Beside heavy load the gateway itself may drop a connect it cannot serve yet (its state
    // database busy with another of its processes: "closed before connect", code 1000); that is
    // the gateway's trouble, not what these tests are about, so the connect is made once more.
    std::unique_ptr<TestClient> connectedClient(const OpenClawTestGateway& gateway,
                                                const QUuid& chatSessionID = QUuid::createUuid()) {
        for (int attempt = 1;; ++attempt) {
            OpenClawClient::Options options = env.options(kConnectLimitMs);
            options.homeDirectory = gateway.home;
            auto client = std::make_unique<TestClient>(options);
            EXPECT_TRUE(client->setActiveGateway(gateway.url, std::nullopt, std::nullopt));
            client->setBoundChatSessionID(chatSessionID);
            const auto connected = await(client->waitUntilConnected(kConnectLimitMs));
            if (!connected && attempt == 1 &&
                connected.error().description().startsWith(QStringLiteral("连接被服务端关闭"))) {
                qWarning("the gateway closed the first connect (%s); connecting again",
                         qPrintable(connected.error().description()));
                continue;
            }
            EXPECT_TRUE(connected) << qPrintable(connected.error().description());
            return client;
        }
    }

    static ChatAttachment attachment(ChatAttachment::Kind kind, const QString& name, const QString& mime,
                                     const QByteArray& data) {
        ChatAttachment result;
        result.id = QUuid::createUuid();
        result.kind = kind;
        result.fileName = name;
        result.mimeType = mime;
        result.data = data;
        return result;
    }

    static QByteArray pngBytes() {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    ClientEnvironment env;
    RunRecorder run;
};

TEST_F(OpenClawRunIntegrationTest, StreamsTheReplyInOrderAndCompletesOnce) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    auto client = connectedClient(*gateway);
    const auto sent = await(run.send(*client, QStringLiteral("  tell me about  spaces  ")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << gateway->recentOutput();

    const QString expected = QStringLiteral("Echo: tell me about  spaces. Images: 0. Files: none.");
    ASSERT_TRUE(run.errors.isEmpty()) << qPrintable(run.errors.join('\n'));
    ASSERT_EQ(run.completions.size(), 1);
    EXPECT_EQ(run.completions.first(), (RunRecorder::Completion{expected, std::nullopt}));
    // The text grew: several hand-overs, each continuing the one before.
    ASSERT_GE(run.progress.size(), 2) << qPrintable(run.progress.join(" | "));
    for (qsizetype i = 1; i < run.progress.size(); ++i)
        EXPECT_TRUE(run.progress[i].startsWith(run.progress[i - 1]) && run.progress[i] != run.progress[i - 1])
            << qPrintable(run.progress[i - 1]) << " -> " << qPrintable(run.progress[i]);
    EXPECT_TRUE(expected.startsWith(run.progress.last()));
    EXPECT_FALSE(client->activeChat());

    // The gateway's second answer to the request and any late event change nothing.
    EXPECT_FALSE(waitUntil([&] { return run.completions.size() > 1 || !run.errors.isEmpty(); }, 1500));
    EXPECT_TRUE(client->pendingRequests().isEmpty());
    EXPECT_EQ(client->connectionState(), OpenClawClient::ConnectionState::connected());
}

// A send made the moment a starting gateway's port accepts: the gateway takes the socket seconds
// before it is ready to answer the handshake. The send waits for it within its own limits, with
// the connect time limit of the application's client, whatever the starting gateway answers
// meanwhile, and its run completes.
TEST_F(OpenClawRunIntegrationTest, ASendAsSoonAsAStartingGatewaysPortAcceptsWaitsUntilTheGatewayIsReady) {
    REQUIRE_GATEWAY(model, OpenClawTestGateway::mainPrefix);
    StartedOpenClawGateway starting;
    QString error;
    ASSERT_TRUE(starting.start(*model, error)) << qPrintable(error);
    const auto accepts = [&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, starting.port());
        return probe.waitForConnected(200);
    };
    // The gateway's own start takes most of this test's time; on a machine loaded far beyond its
    // processors it can take longer than the whole test may run, and says nothing about the waiting
    // this test is about.
    if (!waitUntil([&] { return !starting.running() || accepts(); }, kPortAcceptLimitMs))
        GTEST_SKIP() << "the gateway's port did not accept within " << kPortAcceptLimitMs << " ms of its start";
    ASSERT_TRUE(starting.running()) << qPrintable(starting.output());

    OpenClawClient::Options options = env.options(OpenClawClient::Options().connectTimeoutMs);
    options.homeDirectory = starting.gateway().home;
    TestClient client(options);
    ASSERT_TRUE(client.setActiveGateway(starting.gateway().url, std::nullopt, std::nullopt));
    QElapsedTimer clock;
    clock.start();
    bool answeredAsStarting = false;
    const auto connected =
        await(client.waitUntilConnected(kSendConnectLimitMs, kSendStartingLimitMs, [&] { answeredAsStarting = true; }));
    const qint64 waitedMs = clock.elapsed();
    const bool readyBeforeTheLimit = starting.output().contains(QStringLiteral("[gateway] ready"));
    const int limitMs = answeredAsStarting ? kSendStartingLimitMs : kSendConnectLimitMs;
    // On a heavily loaded machine the gateway can take longer than the send's whole wait to get
    // ready after its port accepts (a minute was seen); the send then rightly fails, and says
    // nothing about the waiting this test is about. A send that gave up before its limit is the
    // fault this test is about, never a reason to skip.
    if (!connected && !readyBeforeTheLimit && waitedMs + kLongestPauseBeforeTryingAgainMs >= limitMs)
        GTEST_SKIP() << "the gateway was not ready within the send's whole wait: " << waitedMs << " ms of " << limitMs
                     << " ms";
    ASSERT_TRUE(connected) << qPrintable(connected.error().description()) << " after " << waitedMs << " ms of "
                           << limitMs << " ms; "
                           << (readyBeforeTheLimit ? "the gateway was ready by then" : "the gateway not ready yet")
                           << "\n"
                           << qPrintable(starting.output());
    std::printf("connected %lld ms after the port accepted%s\n", static_cast<long long>(waitedMs),
                answeredAsStarting ? ", having answered as a starting gateway" : "");

    const auto sent = await(run.send(client, QStringLiteral("first words")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << qPrintable(starting.output().right(3000));
    ASSERT_TRUE(run.errors.isEmpty()) << qPrintable(run.errors.join('\n'));
    ASSERT_EQ(run.completions.size(), 1);
    EXPECT_EQ(run.completions.first().text, QStringLiteral("Echo: first words. Images: 0. Files: none."));
    client.tearDownQuietly();
}

TEST_F(OpenClawRunIntegrationTest, AnImageReachesAnImageCapableModel) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    auto client = connectedClient(*gateway);
    ASSERT_TRUE(client->gatewayConfig() && client->gatewayConfig()->supportsImageAttachments);
    const auto sent = await(run.send(
        *client, QStringLiteral("what is this"),
        {attachment(ChatAttachment::Kind::image, QStringLiteral("red.png"), QStringLiteral("image/png"), pngBytes())}));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    ASSERT_TRUE(run.errors.isEmpty()) << qPrintable(run.errors.join('\n'));
    ASSERT_EQ(run.completions.size(), 1);
    EXPECT_EQ(run.completions.first().text, QStringLiteral("Echo: what is this. Images: 1. Files: none."));
}

TEST_F(OpenClawRunIntegrationTest, AModelErrorEndsTheRunWithTheGatewaysText) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    auto client = connectedClient(*gateway);
    const auto sent = await(run.send(*client, QStringLiteral("error: refuse this")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    EXPECT_TRUE(run.completions.isEmpty()) << qPrintable(run.completions.first().text);
    ASSERT_EQ(run.errors.size(), 1);
    // The gateway words the model's refusal itself.
    EXPECT_TRUE(run.errors.first().startsWith(QStringLiteral("LLM request failed"))) << qPrintable(run.errors.first());
    EXPECT_FALSE(client->activeChat());
    EXPECT_EQ(client->connectionState(), OpenClawClient::ConnectionState::connected());
}

TEST_F(OpenClawRunIntegrationTest, ACancelledRunHearsNothingMoreAndTheNextSendWorks) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    auto client = connectedClient(*gateway);
    const auto sent = await(run.send(*client, QStringLiteral("slow: keep ticking")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return !run.progress.isEmpty(); }, kRunLimitMs)) << gateway->recentOutput();
    EXPECT_TRUE(client->cancelActiveChat());
    EXPECT_EQ(client->connectionState(), OpenClawClient::ConnectionState::disconnected());
    const qsizetype seen = run.progress.size();
    EXPECT_FALSE(waitUntil([&] { return run.progress.size() > seen || run.ended(); }, 2000));

    RunRecorder next;
    ASSERT_TRUE(await(client->waitUntilConnected(kConnectLimitMs)));
    ASSERT_TRUE(await(next.send(*client, QStringLiteral("again"))));
    ASSERT_TRUE(waitUntil([&] { return next.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    ASSERT_EQ(next.completions.size(), 1) << qPrintable(next.errors.join('\n'));
    EXPECT_EQ(next.completions.first().text, QStringLiteral("Echo: again. Images: 0. Files: none."));
}

TEST_F(OpenClawRunIntegrationTest, AFileGoesToTheResponsesEndpointWithTheMessage) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    auto client = connectedClient(*gateway);
    const auto sent = await(run.send(*client, QStringLiteral("read the file"),
                                     {attachment(ChatAttachment::Kind::file, QStringLiteral("notes.txt"),
                                                 QStringLiteral("text/plain"), "The code is ZUMVEL-FILE-7Q3.\n")}));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    ASSERT_TRUE(run.errors.isEmpty()) << qPrintable(run.errors.join('\n'));
    ASSERT_EQ(run.completions.size(), 1);
    EXPECT_EQ(run.completions.first().text, QStringLiteral("Echo: read the file. Images: 0. Files: ZUMVEL-FILE-7Q3."));
    // The whole reply arrives at once: one hand-over with the final text.
    EXPECT_EQ(run.progress, QStringList{run.completions.first().text});
}

}  // namespace

namespace {

// The gateway sends the events of every run of a session to every connection. A run of the chat's
// session started elsewhere (another connection, an earlier start of the application) while a new
// question waits in the gateway's queue behind it must never show as that question's reply.
TEST_F(OpenClawRunIntegrationTest, ARunOfTheSessionStartedElsewhereNeverShowsAsTheReply) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    const QUuid chatSessionID = QUuid::createUuid();
    auto elsewhere = connectedClient(*gateway, chatSessionID);
    RunRecorder other;
    ASSERT_TRUE(await(other.send(*elsewhere, QStringLiteral("slow: someone else's question"))));
    ASSERT_TRUE(waitUntil([&] { return !other.progress.isEmpty(); }, kRunLimitMs)) << gateway->recentOutput();

    auto client = connectedClient(*gateway, chatSessionID);
    const auto sent = await(run.send(*client, QStringLiteral("my own question")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    ASSERT_TRUE(run.errors.isEmpty()) << qPrintable(run.errors.join('\n'));
    ASSERT_EQ(run.completions.size(), 1);
    EXPECT_EQ(run.completions.first().text, QStringLiteral("Echo: my own question. Images: 0. Files: none."));
    for (const QString& shown : run.progress)
        EXPECT_FALSE(shown.contains(QStringLiteral("tick"))) << qPrintable(shown);
    ASSERT_TRUE(waitUntil([&] { return other.ended(); }, kRunLimitMs)) << gateway->recentOutput();
    EXPECT_EQ(other.completions.size(), 1) << qPrintable(other.errors.join('\n'));
}

// How the client lets go of a run that still goes on at the gateway.
struct LeftRun {
    const char* name;
    enum class By { stop, quitAndStartAgain, lostSocket } by;
};

class OpenClawLeftRunTest : public OpenClawRunIntegrationTest, public ::testing::WithParamInterface<LeftRun> {};

// The gateway queues a session's question behind the run still going in that session. A run the
// client let go of must not hold the chat's next question: a stop and a quit ask the gateway to
// abort it, and after a lost socket the next question aborts the session's work first.
TEST_P(OpenClawLeftRunTest, TheChatsNextQuestionIsAnsweredWithoutWaitingForIt) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    const QUuid chatSessionID = QUuid::createUuid();
    auto client = connectedClient(*gateway, chatSessionID);
    RunRecorder left;
    ASSERT_TRUE(await(left.send(*client, QStringLiteral("long: a minute of ticks"))));
    ASSERT_TRUE(waitUntil([&] { return !left.progress.isEmpty(); }, kRunLimitMs)) << gateway->recentOutput();
    switch (GetParam().by) {
        case LeftRun::By::stop:
            ASSERT_TRUE(client->cancelActiveChat());
            break;
        case LeftRun::By::quitAndStartAgain:
            // A quit leaves the reply as a stop does; the next start has a client of its own.
            ASSERT_TRUE(client->cancelActiveChat());
            client = connectedClient(*gateway, chatSessionID);
            break;
        case LeftRun::By::lostSocket:
            client->webSocket()->abort();
            ASSERT_TRUE(waitUntil([&] { return !left.errors.isEmpty(); }));
            break;
    }
    ASSERT_TRUE(await(client->waitUntilConnected(kConnectLimitMs)));

    const auto sent = await(run.send(*client, QStringLiteral("again")));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }, kAnswerWithoutWaitingMs))
        << "the question waited for the run left behind; " << gateway->recentOutput();
    ASSERT_EQ(run.completions.size(), 1) << qPrintable(run.errors.join('\n'));
    EXPECT_EQ(run.completions.first().text, QStringLiteral("Echo: again. Images: 0. Files: none."));
    EXPECT_TRUE(left.completions.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenClawLeftRunTest,
                         ::testing::Values(LeftRun{"Stop", LeftRun::By::stop},
                                           LeftRun{"QuitAndStartAgain", LeftRun::By::quitAndStartAgain},
                                           LeftRun{"LostSocket", LeftRun::By::lostSocket}),
                         TestSupport::CaseName());

}  // namespace

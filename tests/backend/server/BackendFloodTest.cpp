// Another local user floods the backend's port. The application's own requests must still get
// through in the time its health probe and its user allow: the probe within 1 s, a chat's start
// within 2 s.
#include "BackendProcess.h"
#include "FakeProviders.h"
#include "LoopbackFlood.h"
#include "TestSupport.h"
#include "backend/BackendRuntime.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using TestSupport::waitUntil;

const QByteArray kToken = "per-launch-token-9c2d";

// `count` clients at once, each connecting, writing "GET /health" in one piece and reading the
// whole answer; the milliseconds each took, -1 for one that got no 200 within `timeoutMs`.
std::vector<qint64> timedHealthChecks(quint16 port, int count, int timeoutMs) {
    struct Client {
        std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
        QByteArray answer;
        qint64 ms = -1;
    };
    std::vector<Client> clients(static_cast<size_t>(count));
    QElapsedTimer clock;
    clock.start();
    for (Client& client : clients) {
        QTcpSocket* socket = client.socket.get();
        QObject::connect(socket, &QTcpSocket::connected, socket,
                         [socket] { socket->write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&client, socket, &clock] {
            client.answer += socket->readAll();
            if (client.ms < 0 && client.answer.startsWith("HTTP/1.1 200") && client.answer.endsWith(R"({"ok":true})"))
                client.ms = clock.elapsed();
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    waitUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const Client& c) { return c.ms >= 0; }); },
              timeoutMs);
    std::vector<qint64> times;
    for (const Client& client : clients)
        times.push_back(client.ms);
    return times;
}

// "count, median and slowest" of response times, or the slowest first when some got no answer.
std::string summary(std::vector<qint64> times) {
    std::sort(times.begin(), times.end());
    if (times.empty())
        return "none";
    if (times.front() < 0)
        return std::to_string(std::count(times.begin(), times.end(), -1)) + " of " + std::to_string(times.size()) +
               " without an answer";
    return std::to_string(times.size()) + ", median " + std::to_string(times[times.size() / 2]) + " ms, slowest " +
           std::to_string(times.back()) + " ms";
}

// The flood is in full swing: every connection has been made and the server has been closing
// them for a while.
bool waitEstablished(LoopbackFlood& flood, int count) {
    return waitUntil([&] { return flood.connected() >= count && flood.closedByServer() >= count / 2; }, 60000);
}

// How long the application's requests are measured while a flood goes on: several steps of a
// trickle (a byte every 400 ms) and several head deadlines of a crowded listener (500 ms), at
// each of which the backend closes a wave of the flood's connections and the flood reopens them,
// not a moment of it.
constexpr qint64 kMeasuringMs = 4000;

// Rounds of what the application does, for kMeasuringMs: /health one at a time and eight
// together, its own probe with its own 1 s limit, and a chat; each in its time. Returns how many
// of the flood's connections the backend closed meanwhile.
qint64 expectRequestsInTime(const std::string& name, BackendProcess& backend, FakeProvider& provider,
                            LoopbackFlood& flood) {
    std::vector<qint64> one;
    std::vector<qint64> together;
    std::vector<qint64> chats;
    int rounds = 0;
    int probesFailed = 0;
    int chatsFailed = 0;
    const qint64 closedBefore = flood.closedByServer();
    QElapsedTimer measuring;
    measuring.start();
    while (measuring.elapsed() < kMeasuringMs) {
        ++rounds;
        for (int i = 0; i < 5; ++i)
            one.push_back(timedHealthChecks(backend.port(), 1, 5000).front());
        const std::vector<qint64> eight = timedHealthChecks(backend.port(), 8, 5000);
        together.insert(together.end(), eight.begin(), eight.end());
        if (!await(BackendRuntime::checkHealth(QUrl(backend.url(QString())))))
            ++probesFailed;
        QElapsedTimer clock;
        clock.start();
        const BackendProcess::Reply chat =
            backend.post("/chat/stream", BackendProcess::chatBody(provider.modelConfig()), kToken, 10000);
        chats.push_back(clock.elapsed());
        if (chat.status != 200 || chat.text("final", "text") != "still answering")
            ++chatsFailed;
    }
    const qint64 measuredMs = measuring.elapsed();
    const qint64 closed = flood.closedByServer() - closedBefore;
    std::cout << name << ", " << rounds << " rounds in " << measuredMs << " ms: /health one at a time " << summary(one)
              << "; eight together " << summary(together) << "; chats " << summary(chats) << "; the backend closed "
              << closed << " of the flood's connections meanwhile, " << flood.closedByServer() << " of "
              << flood.connected() << " in all\n";

    EXPECT_EQ(probesFailed, 0);
    for (const qint64 ms : one) {
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1000);
    }
    for (const qint64 ms : together) {
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1000);
    }
    EXPECT_EQ(chatsFailed, 0);
    for (const qint64 ms : chats)
        EXPECT_LT(ms, 2000);
    EXPECT_EQ(backend.process().state(), QProcess::Running);
    return closed;
}

class BackendFloodTest : public ::testing::TestWithParam<FloodScenario> {};

TEST_P(BackendFloodTest, TheProbeAndAChatGetThroughInTime) {
    const FloodScenario& f = GetParam();
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    provider.setScript({.text = {"still ", "answering"}});
    // The backend raises its open-file limit to the hard one, as it does on a desktop.
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());

    LoopbackFlood flood;
    ASSERT_TRUE(flood.start(f.kind, backend.port(), f.count, true, std::chrono::seconds(150)));
    ASSERT_TRUE(waitEstablished(flood, f.count))
        << flood.connected() << " connected, " << flood.closedByServer() << " closed by the backend";
    const qint64 closed =
        expectRequestsInTime(std::string(f.name) + " flood of " + std::to_string(f.count), backend, provider, flood);
    if (f.kind == LoopbackFlood::Kind::trickle) {
        // The flood went on all the while, its waves closed and reopened: the backend closed more
        // of its connections than it has.
        EXPECT_GT(closed, f.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, BackendFloodTest, ::testing::ValuesIn(kFloodScenarios), TestSupport::CaseName());

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A flood aimed at the first candidate port before the backend starts there: the health probe
// (1 s per try) still passes on that port, and the runtime does not move on.
TEST(BackendFloodStartTest, AFloodOnTheFirstPortDoesNotPushTheBackendOffIt) {
    const quint16 first = freePort();
    const quint16 second = freePort();
    LoopbackFlood flood;
    ASSERT_TRUE(flood.start(LoopbackFlood::Kind::trickle, first, 6000, true));

    BackendRuntime::Options options;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ZUMVEL_BACKEND_EXECUTABLE"), BackendProcess::executablePath());
    options.environment = environment;
    options.resourceDirectory = QStringLiteral("/nonexistent");
    options.candidatePorts = {first, second};
    BackendRuntime runtime(options);
    QElapsedTimer clock;
    clock.start();
    const auto endpoint = await(runtime.resolveChatURL());
    const qint64 startMs = clock.elapsed();
    ASSERT_TRUE(endpoint) << endpoint.error().description.toStdString();
    EXPECT_EQ(endpoint.value().chatURL, QUrl(QStringLiteral("http://127.0.0.1:%1/chat").arg(first)));
    // The flood did reach the backend.
    EXPECT_TRUE(waitUntil([&] { return flood.closedByServer() > 0; }));
    std::cout << "started after " << startMs << " ms; the flood made " << flood.connected()
              << " connections, the backend closed " << flood.closedByServer() << "\n";
    runtime.stop();
}

// The backend runs out of descriptors: under a limit of 200, authorised clients hold chats whose
// bodies have not come yet (connections the listener may not close), and more clients wait in
// the kernel's queue. Being out of descriptors costs no CPU, and the waiting clients are served
// once descriptors are free again. No chat is closed on the way: not the one that took the last
// descriptor before it had written its head, nor one whose head had come while the backend
// looked at a newer client.
TEST(BackendDescriptorTest, RunningOutOfDescriptorsCostsNoCpuAndEndsWhenTheyFreeUp) {
    BackendProcess backend(kToken);
    setChildOpenFileLimit(backend.process(), 200, 200);
    ASSERT_TRUE(backend.start());
    const qint64 pid = backend.process().processId();

    std::vector<std::unique_ptr<QTcpSocket>> held;
    const QByteArray head = "POST /chat HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                            "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    // One after another, each writing its head once the backend has taken its connection (as a
    // client a moment late does on a busy machine), so that every one is a chat waiting for its
    // body. Once a connection stays in the kernel's queue the backend is full, and the rest write
    // at once.
    bool backendFull = false;
    for (int i = 0; i < 230; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        const int before = openDescriptorsOf(pid);
        socket->connectToHost(QHostAddress::LocalHost, backend.port());
        ASSERT_TRUE(socket->waitForConnected(5000));
        if (!backendFull) {
            backendFull = !waitUntil(
                [&] { return openDescriptorsOf(pid) > before || socket->state() != QAbstractSocket::ConnectedState; },
                2000);
        }
        ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState)
            << "chat " << i << " was closed before it wrote its head: " << socket->errorString().toStdString();
        socket->write(head);
        ASSERT_TRUE(socket->bytesToWrite() == 0 || socket->waitForBytesWritten(5000))
            << "chat " << i << ": " << socket->errorString().toStdString();
        held.push_back(std::move(socket));
    }
    ASSERT_TRUE(backendFull) << "the backend took every connection: its limit did not hold";
    // The backend has taken what its descriptors allow; the rest wait in the kernel's queue.
    auto waitingHealth = std::make_unique<QTcpSocket>();
    waitingHealth->connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(waitingHealth->waitForConnected(5000));
    waitingHealth->write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitingHealth->bytesToWrite() == 0 || waitingHealth->waitForBytesWritten(5000));

    const qint64 cpuBefore = cpuTimeOf(pid);
    QElapsedTimer window;
    window.start();
    TestSupport::spin(2000);  // the window over which the CPU time is measured
    const qint64 cpuMs = cpuTimeOf(pid) - cpuBefore;
    const qint64 windowMs = window.elapsed();
    const bool answeredMeanwhile = waitingHealth->bytesAvailable() > 0;
    // A chat closed by the backend was seen closed by now (the window ran the event loop).
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i]->state(), QAbstractSocket::ConnectedState)
            << "chat " << i << " was closed: " << held[i]->errorString().toStdString();

    QElapsedTimer clock;
    clock.start();
    held.clear();  // descriptors free up
    EXPECT_TRUE(waitUntil([&] { return waitingHealth->readAll().startsWith("HTTP/1.1 200"); }, 5000));
    const qint64 servedMs = clock.elapsed();
    const std::vector<qint64> after = timedHealthChecks(backend.port(), 1, 5000);
    std::cout << "out of descriptors: " << cpuMs << " ms of CPU in " << windowMs
              << " ms; the waiting client was served " << servedMs << " ms after the descriptors were freed; "
              << "then /health in " << after.front() << " ms\n";
    EXPECT_FALSE(answeredMeanwhile);  // the limit was really reached
    EXPECT_LT(cpuMs * 10, windowMs);  // under 10 % of one core
    EXPECT_LT(servedMs, 1000);
    EXPECT_GE(after.front(), 0);
    EXPECT_LT(after.front(), 1000);
    EXPECT_EQ(backend.process().state(), QProcess::Running);
}

}  // namespace

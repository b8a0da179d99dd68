// A provider whose well-formed stream never ends: the backend passes the reply on up to its size
// limit and ends it there, and never holds more of the stream than its client has taken.
#include "BackendProcess.h"
#include "FakeProviders.h"
#include "LoopbackFlood.h"
#include "TestSupport.h"
#include "backend/BackendLimits.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using TestSupport::waitUntil;

const QByteArray kToken = "endless-stream-token";
constexpr qint64 kMiB = 1024 * 1024;
// What the fake provider sends at most before it closes (without an end marker): many times the
// limit, so that a backend without one passes far more on, and the machine is not filled.
constexpr qint64 kProviderCap = 256 * kMiB;

QByteArray streamRequest(const QByteArray& body) {
    return "POST /chat/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// The UTF-8 bytes of a reply's text, from its "delta" events.
qint64 deltaBytes(const QList<BackendProcess::Event>& events) {
    qint64 bytes = 0;
    for (const BackendProcess::Event& event : events) {
        if (event.name == QLatin1String("delta"))
            bytes += event.data.value(QLatin1String("delta")).toString().toUtf8().size();
    }
    return bytes;
}

}  // namespace

// At full speed, read as fast as the client can: the reply stops at the limit with an "error"
// event of the limit's status after all the text passed on, and the provider's request is ended.
TEST(BackendEndlessStreamTest, AReplyThatNeverEndsIsEndedAtTheSizeLimitAfterTheTextPassedOn) {
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    provider.setScript(FakeProvider::endlessStream(0, {}, kProviderCap));
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());

    const BackendProcess::Reply reply =
        backend.post(QStringLiteral("/chat/stream"), BackendProcess::chatBody(provider.modelConfig()), kToken, 120000);
    ASSERT_EQ(reply.status, 200);
    ASSERT_FALSE(reply.events.isEmpty());
    const BackendProcess::Event last = reply.events.last();
    EXPECT_EQ(last.name, QStringLiteral("error")) << QJsonDocument(last.data).toJson().toStdString();
    EXPECT_EQ(last.data.value(QLatin1String("status")).toInt(), BackendLimits::replyTooLongStatus)
        << QJsonDocument(last.data).toJson().toStdString();
    EXPECT_FALSE(last.data.value(QLatin1String("error")).toString().isEmpty());
    // Everything up to the limit was passed on, and nothing past it.
    const qint64 passed = deltaBytes(reply.events);
    EXPECT_LE(passed, BackendLimits::maxReplyTextBytes);
    EXPECT_GT(passed, BackendLimits::maxReplyTextBytes - 64 * 1024);
    EXPECT_TRUE(waitUntil([&] { return provider.endedResponses() == 1; }, 10000));
    EXPECT_LT(provider.endlessBytesWritten(), kProviderCap);
    std::cout << "passed on " << passed << " bytes of text; the provider wrote " << provider.endlessBytesWritten()
              << " bytes\n";
}

// A client that stops reading, with the reply limit raised far past what the buffers on the way
// hold (the real limit ends the provider's call first, paused or not): the backend holds the
// provider, and its memory stays small, only because it pauses its read of the provider.
TEST(BackendEndlessStreamTest, BeyondTheLimitsReachAClientThatStopsReadingStillHoldsTheProvider) {
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    provider.setScript(FakeProvider::endlessStream(0, {}, kProviderCap));
    BackendProcess backend(kToken);
    QProcessEnvironment environment = backend.process().processEnvironment();
    environment.insert(QStringLiteral("ZUMVEL_BACKEND_TEST_REPLY_LIMIT_MIB"), QString::number(4 * kProviderCap / kMiB));
    backend.process().setProcessEnvironment(environment);
    ASSERT_TRUE(backend.start());

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024);
    client.connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(streamRequest(BackendProcess::chatBody(provider.modelConfig())));
    ASSERT_TRUE(waitUntil([&] { return provider.endlessBytesWritten() > 0; }));
    // Not read: the provider's bytes stop growing for a second, or it writes all it has.
    qint64 lastWritten = -1;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (provider.endlessBytesWritten() != lastWritten) {
                lastWritten = provider.endlessBytesWritten();
                still.restart();
            }
            return still.elapsed() >= 1000 || provider.endedResponses() > 0;
        },
        60000));
    std::cout << "held the provider at " << provider.endlessBytesWritten() << " bytes\n";
    EXPECT_LT(provider.endlessBytesWritten(), 32 * kMiB) << "the backend read on while its client did not";
    EXPECT_EQ(provider.endedResponses(), 0);
}

// A client that does not read: the backend stops reading the provider (which then waits) instead
// of holding the stream, and its memory stays small; then read slowly, the stream goes on to the
// limit's end, its memory still small.
TEST(BackendEndlessStreamTest, AClientThatDoesNotReadHoldsTheProviderNotTheBackendsMemory) {
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    provider.setScript(FakeProvider::endlessStream(0, {}, kProviderCap));
    BackendProcess backend(kToken);
    if (TestSupport::addressSanitized) {
        // The address sanitizer keeps freed memory in a quarantine, 256 MB by default, before it
        // reuses it; the backend frees the stream's chunks as it passes them on, so the resident
        // figure would measure the quarantine. A small one leaves the figure the backend's own.
        QProcessEnvironment environment = backend.process().processEnvironment();
        QStringList options = environment.value(QStringLiteral("ASAN_OPTIONS")).split(u':', Qt::SkipEmptyParts);
        options.append(QStringLiteral("quarantine_size_mb=16"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), options.join(u':'));
        backend.process().setProcessEnvironment(environment);
    }
    ASSERT_TRUE(backend.start());
    const qint64 pid = backend.process().processId();
    const qint64 residentBefore = memoryOf(pid, "VmRSS");
    ASSERT_GT(residentBefore, 0);
    // KiB; the address sanitizer's shadow memory and its small quarantine add to the figure.
    const qint64 bound = residentBefore + (TestSupport::addressSanitized ? 256 : 64) * 1024;
    qint64 peak = residentBefore;
    const auto resident = [&] {
        const qint64 now = memoryOf(pid, "VmRSS");
        peak = std::max(peak, now);
        return now;
    };

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024);
    client.connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(streamRequest(BackendProcess::chatBody(provider.modelConfig())));
    ASSERT_TRUE(waitUntil([&] { return provider.endlessBytesWritten() > 0; }));

    // Not read: the provider is held once the buffers on the way are full (its bytes stop growing
    // for a second), unless the backend's memory passes the bound first.
    qint64 lastWritten = -1;
    QElapsedTimer still;
    still.start();
    const bool held = waitUntil(
        [&] {
            if (resident() > bound)
                return true;
            if (provider.endlessBytesWritten() != lastWritten) {
                lastWritten = provider.endlessBytesWritten();
                still.restart();
            }
            return still.elapsed() >= 1000;
        },
        60000);
    EXPECT_TRUE(held);
    EXPECT_LE(peak, bound) << "KiB resident; " << provider.endlessBytesWritten() << " bytes taken from the provider";
    const qint64 heldAt = provider.endlessBytesWritten();
    std::cout << "held the provider at " << heldAt << " bytes; resident " << residentBefore << " KiB before, peak "
              << peak << " KiB\n";
    EXPECT_LT(heldAt, 32 * kMiB);

    // Read slowly now (about 1.6 MB/s): the stream goes on to its end at the limit.
    QByteArray tail;
    qint64 received = 0;
    const bool ended = peak <= bound && waitUntil(
                                            [&] {
                                                const QByteArray bytes = client.read(16 * 1024);
                                                received += bytes.size();
                                                tail = (tail + bytes).right(4096);
                                                resident();
                                                TestSupport::spin(10);
                                                return client.state() == QAbstractSocket::UnconnectedState &&
                                                       client.bytesAvailable() == 0;
                                            },
                                            120000);
    EXPECT_TRUE(ended) << received << " bytes received";
    EXPECT_TRUE(tail.contains("event: error")) << tail.toStdString();
    EXPECT_TRUE(tail.contains("\"status\":" + QByteArray::number(BackendLimits::replyTooLongStatus)))
        << tail.toStdString();
    EXPECT_LE(peak, bound) << "KiB resident";
    std::cout << "received " << received << " bytes; peak resident " << peak << " KiB\n";
}

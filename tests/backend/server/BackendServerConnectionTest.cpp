// The backend's port is open to every local user. What another user can do with it must neither
// grow the backend's memory nor keep the application's chats out.
#include "BackendProcess.h"
#include "FakeProviders.h"
#include "LoopbackFlood.h"
#include "TestSupport.h"
#include "backend/BackendLimits.h"
#include "backend/server/BackendServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <unistd.h>

namespace {

using TestSupport::waitUntil;

const QByteArray kToken = "per-launch-token-9c2d";
constexpr qint64 kMiB = 1024 * 1024;

// Sends a request head by hand and returns the status line of the answer, without a body.
QByteArray statusLineFor(quint16 port, const QByteArray& head) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(head);
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer.left(answer.indexOf("\r\n"));
}

// A client without the token announces 1 GB and sends 300 MB: it is refused on the head, at
// once, and the backend reads the body into nothing.
TEST(BackendServerConnectionTest, AHugeAnnouncementWithoutTheTokenIsRefusedOnItsHead) {
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());
    const qint64 pid = backend.process().processId();
    const qint64 residentBefore = memoryOf(pid, "VmRSS");
    ASSERT_GT(residentBefore, 0);
    // Resets the peak, so VmHWM afterwards is the peak of the attack itself.
    QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    ASSERT_TRUE(clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1);
    clearRefs.close();

    const LoopbackFlood::Announcement refused =
        LoopbackFlood::announce(backend.port(), "/chat/stream", 1024 * kMiB, 300 * kMiB);
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_GE(refused.responseMs, 0);
    EXPECT_LT(refused.responseMs, 3000);  // at once, not after the body
    const qint64 peak = memoryOf(pid, "VmHWM");
    std::cout << "answered after " << refused.responseMs << " ms; " << refused.sent / kMiB << " MiB sent; resident "
              << residentBefore << " KiB before, peak " << peak << " KiB\n";
    if (!TestSupport::addressSanitized) {
        EXPECT_LT(peak - residentBefore, 16 * 1024) << "KiB";
    }
    EXPECT_EQ(backend.process().state(), QProcess::Running);
    EXPECT_EQ(backend.get("/health").status, 200);
}

// An authorised client sends a large body: the backend takes it in as it arrives, touching
// about one page per page of body, instead of a buffer for the whole remainder on every read.
TEST(BackendServerConnectionTest, ALargeAuthorisedBodyIsTakenInAsItArrives) {
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());
    const qint64 pid = backend.process().processId();
    constexpr qint64 length = 160 * kMiB;
    const qint64 readBefore = bytesReadBy(pid);
    const qint64 faultsBefore = minorFaultsOf(pid);
    const qint64 residentBefore = memoryOf(pid, "VmRSS") * 1024;
    ASSERT_GE(readBefore, 0);
    ASSERT_GT(residentBefore, 0);
    ASSERT_GE(faultsBefore, 0);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST /chat HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
    // All but the last byte, so that the backend is still reading when it is measured.
    const QByteArray piece(kMiB, ' ');
    qint64 queued = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (queued < length - 1 && client.bytesToWrite() < 4 * kMiB) {
                const qint64 size = std::min<qint64>(piece.size(), length - 1 - queued);
                client.write(piece.constData(), size);
                queued += size;
            }
            return queued == length - 1 && bytesReadBy(pid) - readBefore >= length - 1;
        },
        120000))
        << (bytesReadBy(pid) - readBefore) << " bytes read";
    const qint64 touched = (minorFaultsOf(pid) - faultsBefore) * ::sysconf(_SC_PAGESIZE);
    const qint64 grown = memoryOf(pid, "VmHWM") * 1024 - residentBefore;
    std::cout << "body of " << length / kMiB << " MiB; pages first touched meanwhile: " << touched / kMiB
              << " MiB; peak resident grew by " << grown / kMiB << " MiB\n";
    if (!TestSupport::addressSanitized) {
        EXPECT_LT(touched, length + length / 4);
        EXPECT_LT(grown, length + length / 4);
    }
    EXPECT_EQ(backend.process().state(), QProcess::Running);
}

// With the token, the head still decides: past the limit, or without a length, nothing is read.
TEST(BackendServerConnectionTest, TheHeadDecidesBeforeTheBody) {
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());
    const QByteArray authorized = "Authorization: Bearer " + kToken + "\r\n";
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray status;
    };
    const QList<Case> cases = {
        {"past the limit",
         "POST /chat HTTP/1.1\r\n" + authorized +
             "Content-Length: " + QByteArray::number(BackendLimits::maxChatBodyBytes + 1) + "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"no length", "POST /chat/stream HTTP/1.1\r\n" + authorized + "Transfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 411 Length Required"},
        {"two lengths", "POST /chat HTTP/1.1\r\n" + authorized + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a head without an end", "GET /health HTTP/1.1\r\nX-Filler: " + QByteArray(20000, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"the probe", "GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLineFor(backend.port(), c.head), c.status);
    }
}

// A connection that sends no whole head is closed after a few seconds, not kept.
TEST(BackendServerConnectionTest, AConnectionWithoutAHeadIsClosed) {
    BackendProcess backend(kToken);
    ASSERT_TRUE(backend.start());
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("POST /chat HTTP/1.1\r\nContent-Le");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_GE(clock.elapsed(), 4000);  // its few seconds, not a moment
}

// A client with the token sends part of its body and then nothing: the connection is closed once
// no byte has come for the body deadline. One that keeps sending, however slowly, stays.
TEST(BackendServerConnectionTest, ABodyThatStopsIsClosedAfterItsDeadline) {
    BackendServer::Options options;
    options.bodyDeadline = std::chrono::milliseconds(1000);
    BackendServer server(kToken, options);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray head = "POST /chat HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                            "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n";

    QTcpSocket stopped;
    stopped.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(stopped.waitForConnected(5000));
    stopped.write(head + "{\"question\":");
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write(head);
    QElapsedTimer clock;
    clock.start();

    // The slow client sends a byte every 300 ms, for longer than the deadline.
    const QByteArray slowBody = QByteArray(40, ' ');
    int slowSent = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, &pace, [&] {
        if (slowSent < 8)
            slow.write(slowBody.mid(slowSent++, 1));
    });
    pace.start(300);
    ASSERT_TRUE(waitUntil([&] { return stopped.state() == QAbstractSocket::UnconnectedState; }, 10000));
    const qint64 closedMs = clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { return slowSent == 8; }));
    const bool slowStillOpen = slow.state() == QAbstractSocket::ConnectedState;
    pace.stop();
    slow.write(slowBody.mid(slowSent));
    QByteArray answer;
    waitUntil([&] {
        answer += slow.readAll();
        return answer.contains("\r\n") || slow.state() == QAbstractSocket::UnconnectedState;
    });
    std::cout << "the stopped body was closed after " << closedMs << " ms\n";
    EXPECT_GE(closedMs, 900);
    EXPECT_LT(closedMs, 4000);
    EXPECT_TRUE(slowStillOpen);
    EXPECT_EQ(answer.left(answer.indexOf("\r\n")), "HTTP/1.1 400 Bad Request");  // blanks are no JSON
}

// Started under a desktop's soft limit of 1,024, the backend raises it to the hard limit.
TEST(BackendServerConnectionTest, RaisesItsOpenFileLimitToTheHardOne) {
    BackendProcess backend(kToken);
    setChildOpenFileLimit(backend.process(), 1024, 4096);
    ASSERT_TRUE(backend.start());
    EXPECT_EQ(openFileLimitOf(backend.process().processId()), (std::pair<quint64, quint64>{4096, 4096}));
}

}  // namespace

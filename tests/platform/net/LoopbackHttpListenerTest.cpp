#include "platform/net/LoopbackHttpListener.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using TestSupport::waitUntil;

// A listener whose receiver answers every head with what it read of it: the path, the announced
// length and, for a POST, the body that followed the head.
class EchoServer {
public:
    explicit EchoServer(const LoopbackHttpListener::Limits& limits = {}) : listener(limits) {
        QObject::connect(&listener, &LoopbackHttpListener::requestReceived, &listener,
                         [this](QTcpSocket* socket, const HttpRequestHead& head) { answer(socket, head); });
    }

    quint16 start() { return listener.listen(QHostAddress::LocalHost) ? listener.serverPort() : 0; }

    LoopbackHttpListener listener;

private:
    void answer(QTcpSocket* socket, const HttpRequestHead& head) {
        const auto length = head.contentLength();
        QByteArray text = head.method + ' ' + head.path().toUtf8() +
                          " length=" + (length ? QByteArray::number(length.value().value_or(-1)) : QByteArray("error"));
        const qint64 bodyLength = length ? length.value().value_or(0) : 0;
        if (head.method != "POST" || bodyLength == 0) {
            listener.respondAndClose(socket, LoopbackHttpListener::response(200, "text/plain", text));
            return;
        }
        auto body = std::make_shared<QByteArray>();
        const auto read = [this, socket, body, bodyLength, text] {
            *body += socket->read(bodyLength - body->size());
            if (body->size() == bodyLength)
                listener.respondAndClose(socket, LoopbackHttpListener::response(200, "text/plain", text + ' ' + *body));
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
        read();
    }
};

// Writes `pieces` one after another and reads the whole answer.
QByteArray exchange(quint16 port, const QList<QByteArray>& pieces) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        waitUntil([&] { return socket.bytesToWrite() == 0; });
        TestSupport::spin(20);  // a separate segment for the next piece
    }
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer + socket.readAll();
}

QByteArray statusLine(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}

QByteArray body(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

struct ListenerCase {
    const char* name;
    QList<QByteArray> pieces;
    QByteArray status;
    QByteArray body{};  // checked when not empty
};

const ListenerCase kListenerCases[] = {
    {"a probe", {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"}, "HTTP/1.1 200 OK", "GET /health length=-1"},
    {"blank lines first", {"\r\n\nGET /health HTTP/1.1\r\n\r\n"}, "HTTP/1.1 200 OK", "GET /health length=-1"},
    {"lines ending in LF", {"GET /health HTTP/1.1\n\n"}, "HTTP/1.1 200 OK", "GET /health length=-1"},
    {"a head in pieces", {"GET /hea", "lth HTTP/1.1\r", "\n\r", "\n"}, "HTTP/1.1 200 OK", "GET /health length=-1"},
    {"blank lines first, in pieces",
     {"\r", "\n\n\r", "\nGET /health HTTP/1.1\r\n\r", "\n"},
     "HTTP/1.1 200 OK",
     "GET /health length=-1"},
    {"a body in the head's segment",
     {"POST /chat HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"},
     "HTTP/1.1 200 OK",
     "POST /chat length=11 hello world"},
    {"a body that looks like a head",
     {"POST /chat HTTP/1.1\r\nContent-Length: 8\r\n\r\n\r\n\r\nabcd"},
     "HTTP/1.1 200 OK",
     "POST /chat length=8 \r\n\r\nabcd"},
    {"a body after the head",
     {"POST /chat HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "12345"},
     "HTTP/1.1 200 OK",
     "POST /chat length=5 12345"},
    {"18 digits",
     {"GET /x HTTP/1.1\r\nContent-Length: 999999999999999999\r\n\r\n"},
     "HTTP/1.1 200 OK",
     "GET /x length=999999999999999999"},
    {"19 digits",
     {"GET /x HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n"},
     "HTTP/1.1 200 OK",
     "GET /x length=1000000000000000000"},
    {"negative", {"GET /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, "HTTP/1.1 200 OK", "GET /x length=error"},
    {"two lengths",
     {"GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
     "HTTP/1.1 200 OK",
     "GET /x length=error"},
    {"a bare CR", {"GET /x HTTP/1.1\r\nHost: a\rb\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
    {"a folded field", {"GET /x HTTP/1.1\r\nX-A: 1\r\n continued\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
    {"a network-path target", {"GET //evil.example/chat HTTP/1.1\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
    {"an absolute target", {"POST http://x/chat/stream?q=1 HTTP/1.1\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
    {"not HTTP", {"HELLO\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
    {"a head too large",
     {"GET /x HTTP/1.1\r\nX-Filler: " + QByteArray(20000, 'a')},
     "HTTP/1.1 431 Request Header Fields Too Large"},
};

void PrintTo(const ListenerCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopbackHttpListenerTest : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(LoopbackHttpListenerTest, AnswersTheHead) {
    const ListenerCase& c = GetParam();
    EchoServer server;
    const quint16 port = server.start();
    ASSERT_NE(port, 0);
    const QByteArray answer = exchange(port, c.pieces);
    EXPECT_EQ(statusLine(answer), c.status);
    if (!c.body.isEmpty()) {
        EXPECT_EQ(body(answer), c.body);
    }
}

INSTANTIATE_TEST_SUITE_P(Heads, LoopbackHttpListenerTest, ::testing::ValuesIn(kListenerCases), TestSupport::CaseName());

// Far more idle connections than the cap, opened at once: the oldest are closed for the newer
// ones, a client that then sends its head in one piece is answered at once, and the listener
// never holds more than its cap (and the one it has just taken).
TEST(LoopbackHttpListenerCapTest, AWholeHeadGetsThroughIdleConnectionsBeyondTheCap) {
    LoopbackHttpListener::Limits limits;
    limits.maxConnections = 8;
    EchoServer server(limits);
    const quint16 port = server.start();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int connected = 0;
    int closed = 0;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QObject::connect(idle.back().get(), &QTcpSocket::connected, [&] { ++connected; });
        QObject::connect(idle.back().get(), &QTcpSocket::disconnected, [&] { ++closed; });
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    int most = 0;
    ASSERT_TRUE(waitUntil([&] {
        most = std::max(most, server.listener.openConnections());
        return connected == 200 && closed >= 200 - limits.maxConnections;
    })) << connected
        << " connected, " << closed << " closed";
    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = exchange(port, {"GET /health HTTP/1.1\r\n\r\n"});
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_LT(ms, 1000);
    EXPECT_LE(most, limits.maxConnections + 1);
}

// More connections than the cap, each trickling a head a byte at a time and never finishing it:
// the listener is crowded, and it closes them at its crowded head deadline, however steadily
// their bytes come, not only after the deadline of an uncrowded listener.
TEST(LoopbackHttpListenerCapTest, AtTheCapATrickleIsClosedAtTheCrowdedHeadDeadline) {
    LoopbackHttpListener::Limits limits;
    limits.maxConnections = 8;
    limits.headDeadline = std::chrono::milliseconds(10000);
    limits.crowdedHeadDeadline = std::chrono::milliseconds(500);
    EchoServer server(limits);
    const quint16 port = server.start();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<QTcpSocket>> trickles;
    for (int i = 0; i < 12; ++i) {
        trickles.push_back(std::make_unique<QTcpSocket>());
        trickles.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(trickles.back()->waitForConnected(5000));
    }
    const QByteArray head = "GET /health HTTP/1.1\r\nX-Trickle: ";
    qsizetype sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        const char byte = sent < head.size() ? head[sent] : 'a';
        ++sent;
        for (const auto& socket : trickles) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(&byte, 1);
        }
    });
    trickle.start(100);
    // Four are closed as they come, for newer ones; the crowded deadline closes the rest. A
    // loaded machine may take the last few in a later turn: once the first of the crowd are gone
    // and no more than half the cap is left, the listener is no longer crowded and those few get
    // the ordinary deadline. Whatever the turns, more than half the cap's worth beyond the first
    // four go at the crowded deadline, with bytes coming all along, far below the ordinary one.
    const auto closedTrickles = [&] {
        return std::count_if(trickles.begin(), trickles.end(), [](const std::unique_ptr<QTcpSocket>& socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    };
    const qsizetype beyondTheCap = qsizetype(trickles.size()) - limits.maxConnections;
    EXPECT_TRUE(waitUntil([&] { return closedTrickles() >= beyondTheCap + limits.maxConnections / 2; }, 3000))
        << closedTrickles() << " of " << trickles.size() << " closed";
    EXPECT_GT(sent, 3);  // bytes did come meanwhile
}

// A receiver that deletes the listener from its handler (a one-shot server that is done after its
// first request) while more heads are ready in the same round: of heads that came with the
// connections, which the accepting loop reads, or of connections accepted before, which the
// reading loop takes. The listener hands on that one request only, touches nothing of itself
// afterwards, and every other client sees its connection end.
TEST(LoopbackHttpListenerDeleteTest, AReceiverMayDeleteTheListenerWhileMoreHeadsAreReady) {
    struct Case {
        const char* name;
        bool acceptedFirst;  // the clients are accepted before they write their heads
    };
    for (const Case& c : {Case{"heads on connecting", false}, Case{"heads after being accepted", true}}) {
        SCOPED_TRACE(c.name);
        // Deleted, and its memory taken at once for something else, as it may be in a real
        // program: a listener that went on with itself afterwards would read garbage (and fail
        // right there), not the values it had a moment before.
        struct alignas(LoopbackHttpListener) Memory {
            std::byte bytes[sizeof(LoopbackHttpListener)];
        };
        const auto memory = std::make_unique<Memory>();
        auto* listener = new (memory.get()) LoopbackHttpListener({});
        const auto cleanUp = qScopeGuard([&listener] {
            if (listener)
                listener->~LoopbackHttpListener();
        });
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost));
        QList<QByteArray> received;
        QObject::connect(listener, &LoopbackHttpListener::requestReceived,
                         [&received, &listener, &memory](QTcpSocket*, const HttpRequestHead& head) {
                             received.append(head.path().toUtf8());
                             listener->~LoopbackHttpListener();
                             std::memset(memory.get(), 0xa5, sizeof(Memory));
                             listener = nullptr;
                         });
        constexpr int kClients = 16;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, listener->serverPort());
            // Waits without running the event loop, so that the listener has seen none of them yet.
            ASSERT_TRUE(clients.back()->waitForConnected(5000));
        }
        if (c.acceptedFirst) {
            ASSERT_TRUE(waitUntil([&] { return listener->openConnections() == kClients; }));
        }
        for (int i = 0; i < kClients; ++i) {
            clients[size_t(i)]->write("GET /" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n");
            ASSERT_TRUE(clients[size_t(i)]->waitForBytesWritten(5000));
        }
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const std::unique_ptr<QTcpSocket>& client) {
                return client->state() == QAbstractSocket::UnconnectedState;
            });
        }));
        EXPECT_EQ(listener, nullptr);
        EXPECT_EQ(received.size(), 1) << received.join(' ').toStdString();
    }
}

}  // namespace

#include "TestSupport.h"
#include "platform/WaylandDataControlFeed.h"
#include "platform/WaylandWire.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace WaylandWire;
using TestSupport::waitUntil;

namespace {

struct Request {
    Message message;
    int fd = -1;
};

// The compositor's side of the socket: takes the feed's requests, with the descriptors sent
// beside them, and answers with events it is told to send.
class FakeCompositor {
public:
    FakeCompositor() {
        path = directory.filePath(QStringLiteral("wayland-test"));
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        EXPECT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listening, 1), 0);
    }
    ~FakeCompositor() {
        for (const Request& request : std::as_const(requests))
            if (request.fd >= 0)
                ::close(request.fd);
        hangUp();
        ::close(listening);
    }

    bool accept() {
        pollfd waiting{listening, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1)
            return false;
        client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return client >= 0;
    }
    void hangUp() {
        if (client >= 0)
            ::close(client);
        client = -1;
    }
    void sendRaw(const QByteArray& bytes) { ASSERT_EQ(::send(client, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size()); }
    void send(quint32 object, quint16 opcode, const Writer& arguments = Writer()) { sendRaw(arguments.message(object, opcode)); }

    // Reads what has arrived; true once a request matching `match` is among those read.
    bool has(const std::function<bool(const Request&)>& match) {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        for (;;) {
            iovec part{buffer, sizeof buffer};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(client, &header, MSG_CMSG_CLOEXEC);
            if (got <= 0)
                break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                fds.append(fd);
            }
            incoming.append(buffer, got);
        }
        Message message;
        while (takeMessage(incoming, message, nullptr) == Take::message) {
            Request request{message};
            // Only offer.receive carries a descriptor.
            if (message.objectId >= firstServerId && message.opcode == 0 && !fds.isEmpty())
                request.fd = fds.takeFirst();
            requests.append(request);
        }
        return std::any_of(requests.cbegin(), requests.cend(), match);
    }
    Request find(quint32 object, quint16 opcode) {
        for (const Request& request : std::as_const(requests))
            if (request.message.objectId == object && request.message.opcode == opcode)
                return request;
        return {};
    }
    bool waitFor(quint32 object, quint16 opcode) {
        return waitUntil([&] {
            return has([&](const Request& r) { return r.message.objectId == object && r.message.opcode == opcode; });
        });
    }

    QTemporaryDir directory;
    QString path;
    int listening = -1;
    int client = -1;
    QByteArray incoming;
    QList<int> fds;
    QList<Request> requests;
};

constexpr quint32 registry = 2, roundTrip = 3;

class WaylandDataControlFeedTest : public ::testing::Test {
protected:
    // Connects the feed and answers its round trip with these globals.
    void connectWith(bool withManager) {
        feed.connectToCompositor();
        ASSERT_TRUE(compositor.accept());
        ASSERT_TRUE(compositor.waitFor(1, 0));  // wl_display.sync
        Reader getRegistry(compositor.find(1, 1).message.arguments);
        ASSERT_EQ(getRegistry.uint(), registry);
        compositor.send(registry, 0, Writer().uint(1).string("wl_seat").uint(8));
        if (withManager)
            compositor.send(registry, 0, Writer().uint(2).string("zwlr_data_control_manager_v1").uint(2));
        compositor.send(roundTrip, 0, Writer().uint(1));
    }
    // Connects and waits for the feed's clipboard device; its id.
    quint32 live() {
        connectWith(true);
        EXPECT_TRUE(waitUntil([&] { return feed.isLive(); }));
        quint32 manager = 0;
        EXPECT_TRUE(waitUntil([&] {
            return compositor.has([&](const Request& r) {
                Reader bind(r.message.arguments);
                if (r.message.objectId != registry || bind.uint() != 2u)
                    return false;
                bind.string();
                EXPECT_EQ(bind.uint(), 2u);  // the version asked for
                manager = bind.uint().value_or(0);
                return true;
            });
        }));
        EXPECT_TRUE(compositor.waitFor(manager, 1));  // get_data_device
        return Reader(compositor.find(manager, 1).message.arguments).uint().value_or(0);
    }
    // A new clipboard content offering these types; its offer's id.
    quint32 offer(quint32 device, std::initializer_list<const char*> types) {
        const quint32 id = nextOffer++;
        compositor.send(device, 0, Writer().uint(id));
        for (const char* type : types)
            compositor.send(id, 0, Writer().string(type));
        compositor.send(device, 1, Writer().uint(id));
        return id;
    }
    // The copying application hands its text over through the descriptor the feed sent.
    void handOver(quint32 offerId, const QByteArray& text) {
        ASSERT_TRUE(compositor.waitFor(offerId, 0));
        int fd = compositor.find(offerId, 0).fd;
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
        for (Request& request : compositor.requests)
            if (request.fd == fd)
                request.fd = -1;
    }

    FakeCompositor compositor;
    WaylandDataControlFeed feed{compositor.path};
    QSignalSpy copied{&feed, &ClipboardCopyFeed::copied};
    quint32 nextOffer = firstServerId;
};

TEST_F(WaylandDataControlFeedTest, CopiesWithTextAreReadAndSecretOnesNever) {
    const quint32 device = live();
    feed.start();
    const quint32 first = offer(device, {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8"});
    handOver(first, "copied in a native window");
    ASSERT_TRUE(waitUntil([&] { return copied.size() == 1; }));
    EXPECT_EQ(copied[0][0].toString(), QStringLiteral("copied in a native window"));
    EXPECT_EQ(Reader(compositor.find(first, 0).message.arguments).string(), QByteArray("text/plain;charset=utf-8"));
    EXPECT_TRUE(compositor.waitFor(first, 1));  // the offer is destroyed once read

    const quint32 secret = offer(device, {"text/plain;charset=utf-8", "x-kde-passwordManagerHint"});
    const quint32 image = offer(device, {"image/png"});
    const quint32 plain = offer(device, {"text/plain"});
    handOver(plain, "after");
    ASSERT_TRUE(waitUntil([&] { return copied.size() == 2; }));
    EXPECT_EQ(copied[1][0].toString(), QStringLiteral("after"));
    for (quint32 unread : {secret, image}) {
        EXPECT_TRUE(compositor.find(unread, 1).message.objectId == unread) << unread;
        EXPECT_NE(compositor.find(unread, 0).message.objectId, unread) << unread;
    }

    // Stopped: nothing is read.
    feed.stop();
    const quint32 unwatched = offer(device, {"text/plain"});
    EXPECT_TRUE(compositor.waitFor(unwatched, 1));
    EXPECT_NE(compositor.find(unwatched, 0).message.objectId, unwatched);
    EXPECT_TRUE(feed.isLive());
}

TEST_F(WaylandDataControlFeedTest, TextOverTheLimitIsNotTold) {
    WaylandDataControlFeed small(compositor.path, {8, std::chrono::milliseconds(3000)});
    QSignalSpy smallCopied(&small, &ClipboardCopyFeed::copied);
    QSignalSpy liveChanged(&small, &ClipboardCopyFeed::liveChanged);
    small.connectToCompositor();
    ASSERT_TRUE(compositor.accept());
    ASSERT_TRUE(compositor.waitFor(1, 0));
    compositor.send(registry, 0, Writer().uint(1).string("wl_seat").uint(8));
    compositor.send(registry, 0, Writer().uint(2).string("zwlr_data_control_manager_v1").uint(3));
    compositor.send(roundTrip, 0, Writer().uint(1));
    ASSERT_TRUE(waitUntil([&] { return small.isLive(); }));
    // Seat 4, manager 5, device 6.
    ASSERT_TRUE(compositor.waitFor(5, 1));
    small.start();
    const quint32 big = offer(6, {"text/plain"});
    handOver(big, "more than eight bytes");
    EXPECT_TRUE(compositor.waitFor(big, 1));
    const quint32 fits = offer(6, {"text/plain"});
    handOver(fits, "eight!!!");
    ASSERT_TRUE(waitUntil([&] { return smallCopied.size() == 1; }));
    EXPECT_EQ(smallCopied[0][0].toString(), QStringLiteral("eight!!!"));
}

TEST_F(WaylandDataControlFeedTest, ACompositorWithoutTheProtocolEndsTheConnection) {
    connectWith(false);
    ASSERT_TRUE(waitUntil([&] { return feed.hasEnded(); }));
    EXPECT_FALSE(feed.isLive());
}

// Whatever goes wrong on the connection, the feed stops being live and says so; nothing crashes.
TEST_F(WaylandDataControlFeedTest, AFaultOnTheConnectionEndsFollowing) {
    const struct {
        const char* name;
        std::function<void(FakeCompositor&, quint32 device)> fault;
    } cases[] = {
        {"the compositor hangs up", [](FakeCompositor& c, quint32) { c.hangUp(); }},
        {"wl_display.error",
         [](FakeCompositor& c, quint32 device) {
             c.send(1, 0, Writer().uint(device).uint(1).string("invalid request"));
         }},
        {"a frame below the header size",
         [](FakeCompositor& c, quint32 device) {
             QByteArray bytes = Writer().uint(0).message(device, 1);
             bytes[6] = 4;
             bytes[7] = 0;
             c.sendRaw(bytes);
         }},
        {"a frame above the size limit",
         [](FakeCompositor& c, quint32 device) {
             QByteArray bytes = Writer().uint(0).message(device, 1);
             const quint32 word = (quint32(8192) << 16) | 1;
             std::memcpy(bytes.data() + 4, &word, sizeof word);
             c.sendRaw(bytes);
         }},
        {"a mime type without its NUL",
         [](FakeCompositor& c, quint32 device) {
             c.send(device, 0, Writer().uint(firstServerId));
             QByteArray bytes = Writer().string("abc").message(firstServerId, 0);
             bytes[15] = 'd';
             c.sendRaw(bytes);
         }},
        {"a selection naming no offer",
         [](FakeCompositor& c, quint32 device) { c.send(device, 1, Writer().uint(firstServerId + 40)); }},
        {"an offer id of the client's range",
         [](FakeCompositor& c, quint32 device) { c.send(device, 0, Writer().uint(40)); }},
        {"the device is finished", [](FakeCompositor& c, quint32 device) { c.send(device, 2); }},
        {"the manager is withdrawn", [](FakeCompositor& c, quint32) { c.send(registry, 1, Writer().uint(2)); }},
    };
    for (const auto& c : cases) {
        FakeCompositor compositor;
        WaylandDataControlFeed feed(compositor.path);
        QSignalSpy liveChanged(&feed, &ClipboardCopyFeed::liveChanged);
        feed.connectToCompositor();
        ASSERT_TRUE(compositor.accept()) << c.name;
        ASSERT_TRUE(compositor.waitFor(1, 0)) << c.name;
        compositor.send(registry, 0, Writer().uint(1).string("wl_seat").uint(8));
        compositor.send(registry, 0, Writer().uint(2).string("zwlr_data_control_manager_v1").uint(2));
        compositor.send(roundTrip, 0, Writer().uint(1));
        ASSERT_TRUE(waitUntil([&] { return feed.isLive(); })) << c.name;
        feed.start();
        c.fault(compositor, 6);
        EXPECT_TRUE(waitUntil([&] { return feed.hasEnded(); })) << c.name;
        EXPECT_FALSE(feed.isLive()) << c.name;
        ASSERT_EQ(liveChanged.size(), 2) << c.name;
        EXPECT_FALSE(liveChanged[1][0].toBool()) << c.name;
    }
}

TEST(WaylandDataControlFeedAloneTest, NoCompositorListeningEndsAtOnce) {
    QTemporaryDir directory;
    WaylandDataControlFeed feed(directory.filePath(QStringLiteral("wayland-none")));
    feed.connectToCompositor();
    EXPECT_TRUE(feed.hasEnded());
    EXPECT_FALSE(feed.isLive());
}

}  // namespace

#include "platform/net/LoopbackHttpListener.h"

#include "platform/core/AppLog.h"
#include "platform/core/OpenFileLimit.h"
#include "platform/net/HttpStatus.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr QStringView kTag = u"LoopbackHttpListener";
// What a connection that is being refused may buffer of the body it still sends.
constexpr qint64 kClosingReadBuffer = 64 * 1024;
// Clients accepted in one turn of the event loop; the rest wait for the next turn, so that the
// connections already handed on are served meanwhile.
constexpr int kAcceptBatch = 128;
// After the process ran out of descriptors, accepting is tried again this soon.
constexpr std::chrono::milliseconds kResumeAfterShortage{100};
// The lowered cap leaves this many descriptors (plus an eighth of those open) to the rest of
// the process, and the full cap comes back after this long without a shortage.
constexpr int kShortageMargin = 16;
constexpr int kLowestCap = 4;
constexpr qint64 kCapRecoveryMs = 10000;
constexpr std::chrono::milliseconds kSweepInterval{100};

// The connections the process can spare descriptors for: a quarter of its limit (at least 64)
// stays for everything else it opens.
int spareDescriptors() {
    const auto limits = OpenFileLimit::current();
    if (!limits || limits.value().soft == std::numeric_limits<std::uint64_t>::max())
        return std::numeric_limits<int>::max();
    const auto soft =
        static_cast<qint64>(std::min<std::uint64_t>(limits.value().soft, std::numeric_limits<int>::max()));
    return int(std::max<qint64>(kLowestCap, soft - std::max<qint64>(64, soft / 4)));
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Scans what has come of a head from `from` on and returns where the head ends (after the empty
// line that closes it), -1 while it has not come whole. Blank lines before the request line may
// precede it: `start` moves past them. `lineStart` is where the line being read began. A head
// that comes a byte at a time is looked at once, not again with each byte.
qsizetype scanHead(QByteArrayView data, qsizetype from, qsizetype& start, qsizetype& lineStart) {
    for (qsizetype i = from; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        const qsizetype length = i - lineStart;
        const bool blank = length == 0 || (length == 1 && data[lineStart] == '\r');
        if (!blank)
            lineStart = i + 1;
        else if (lineStart != start)
            return i + 1;
        else
            start = lineStart = i + 1;
    }
    return -1;
}

// A failure of accept that concerns only the client being accepted.
bool isClientError(int error) {
    switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            return true;
        default:
            return false;
    }
}

bool isDescriptorShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

LoopbackHttpListener::LoopbackHttpListener(const Limits& limits, QObject* parent)
    : QObject(parent), m_limits(limits), m_fullCap(limits.maxConnections), m_cap(limits.maxConnections) {
    m_clock.start();
    m_sweepTimer.setInterval(kSweepInterval);
    connect(&m_sweepTimer, &QTimer::timeout, this, &LoopbackHttpListener::closeExpiredWaiting);
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

LoopbackHttpListener::~LoopbackHttpListener() {
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (const auto& [order, waiting] : m_waiting)
        ::close(waiting.fd);
    m_waiting.clear();
    if (m_epollFd >= 0)
        ::close(m_epollFd);
    // The sockets go with this object; none of their last signals may reach a half-destroyed one.
    for (auto it = m_connections.keyBegin(); it != m_connections.keyEnd(); ++it)
        disconnect(*it, nullptr, this, nullptr);
    m_connections.clear();
}

bool LoopbackHttpListener::listen(const QHostAddress& address, quint16 port) {
    if (m_listenFd >= 0) {
        m_errorString = QStringLiteral("already listening");
        return false;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        m_errorString = QStringLiteral("not an IPv4 or IPv6 address: %1").arg(address.toString());
        return false;
    }

    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_errorString = errnoText(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, m_limits.listenBacklog) != 0) {
        m_errorString = errnoText(errno);
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

    if (m_epollFd < 0) {
        m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epollFd < 0) {
            m_errorString = errnoText(errno);
            ::close(fd);
            return false;
        }
        auto* waitingNotifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
        connect(waitingNotifier, &QSocketNotifier::activated, this, &LoopbackHttpListener::readReadyHeads);
    }
    m_listenFd = fd;
    m_fullCap = std::min(m_limits.maxConnections, spareDescriptors());
    m_cap = m_fullCap;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &LoopbackHttpListener::acceptPending);
    m_errorString.clear();
    return true;
}

void LoopbackHttpListener::stopListening() {
    m_resumeTimer.stop();
    m_sweepTimer.stop();
    if (m_acceptNotifier) {
        // This may run inside the notifier's own signal.
        m_acceptNotifier->setEnabled(false);
        m_acceptNotifier->deleteLater();
        m_acceptNotifier = nullptr;
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    while (!m_waiting.empty())
        closeWaiting(m_waiting.begin());
}

void LoopbackHttpListener::acceptPending() {
    for (int i = 0; i < kAcceptBatch && m_listenFd >= 0; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (!admit(fd))
                return;  // a receiver deleted the listener
            continue;
        }
        const int error = errno;
        if (error == EINTR || isClientError(error))
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        onAcceptShortage(error);
        return;
    }
}

bool LoopbackHttpListener::clientPending() const {
    pollfd listening{m_listenFd, POLLIN, 0};
    return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

void LoopbackHttpListener::onAcceptShortage(int error) {
    // The kernel takes a descriptor before it looks for a client, so with none left accept fails
    // even when no client is there: most often right after the last one went to a client that
    // has not had a moment to write its head. Nobody is kept out: nothing is paused or closed,
    // and the next client to come finds the listener ready.
    if (isDescriptorShortage(error) && !clientPending())
        return;
    // Retrying at once would fail the same way for as long as the shortage lasts: pause.
    m_acceptNotifier->setEnabled(false);
    m_resumeTimer.start(kResumeAfterShortage);
    const qint64 now = m_clock.elapsed();
    const bool newEpisode = m_lastShortageMs < 0 || now - m_lastShortageMs > kCapRecoveryMs;
    m_lastShortageMs = now;
    if (isDescriptorShortage(error)) {
        // Heads that have come are requests, not connections to close for newer clients.
        if (!readReadyHeads())
            return;
        // Fewer connections from now on, so that the rest of the process keeps some descriptors
        // and accepting goes on by closing waiting connections instead of failing.
        const int open = openConnections();
        m_cap = std::min(m_cap, std::max(kLowestCap, open - kShortageMargin - open / 8));
        noteCrowded(true);
        while (openConnections() > m_cap && closeOldestWithoutHead()) {
        }
    }
    if (newEpisode)
        AppLog::warning(kTag, QStringLiteral("port %1: cannot accept: %2; accepting pauses for %3 ms, cap now %4")
                                  .arg(m_port)
                                  .arg(errnoText(error))
                                  .arg(kResumeAfterShortage.count())
                                  .arg(m_cap));
}

bool LoopbackHttpListener::admit(int fd) {
    if (m_cap < m_fullCap && m_clock.elapsed() - m_lastShortageMs > kCapRecoveryMs)
        m_cap = m_fullCap;
    const quint64 order = m_nextOrder++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = order;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return true;
    }
    const auto it = m_waiting.emplace(order, Waiting{fd, m_clock.elapsed(), {}}).first;
    // A client writes its head as it connects: most often it is here already.
    if (readHead(it) == HeadRead::listenerGone)
        return false;
    if (openConnections() > m_cap && !readReadyHeads())
        return false;
    if (openConnections() > m_cap) {
        // Not the newcomer itself, which may not have had a moment to write its head: when all
        // the others were handed on, it stays beyond the cap until the next one comes or its
        // deadline passes.
        noteCrowded(true);
        while (openConnections() > m_cap && closeOldestWithoutHead(order)) {
        }
    }
    if (!m_waiting.empty() && !m_sweepTimer.isActive())
        m_sweepTimer.start();
    return true;
}

LoopbackHttpListener::HeadRead LoopbackHttpListener::readHead(WaitingMap::iterator it) {
    Waiting& waiting = it->second;
    const qsizetype room = m_limits.maxHeadBytes + 1 - waiting.head.size();
    if (m_scratch.size() < room)
        m_scratch.resize(room);
    // Looks first: only the head is taken from the connection, a body behind it stays there
    // for the receiver.
    ssize_t got = 0;
    do {
        got = ::recv(waiting.fd, m_scratch.data(), size_t(room), MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return HeadRead::waiting;
    if (got <= 0) {
        // The client left, or reset the connection, before its head was whole.
        closeWaiting(it);
        return HeadRead::gone;
    }
    const qsizetype before = waiting.head.size();
    waiting.head.append(m_scratch.constData(), got);
    const qsizetype end = scanHead(waiting.head, before, waiting.start, waiting.lineStart);
    const qsizetype take = end >= 0 ? end - before : qsizetype(got);
    ssize_t consumed = 0;
    do {
        consumed = ::recv(waiting.fd, m_scratch.data(), size_t(take), MSG_DONTWAIT);
    } while (consumed < 0 && errno == EINTR);
    if (consumed != take) {
        closeWaiting(it);
        return HeadRead::gone;
    }
    if (end >= 0) {
        const std::optional<HttpRequestHead> head =
            HttpRequestHead::parse(waiting.head.sliced(waiting.start, end - waiting.start));
        QTcpSocket* socket = adopt(it);
        if (!socket)
            return HeadRead::gone;
        if (!head) {
            respondAndClose(socket, response(400, "text/plain; charset=utf-8", "malformed request head"));
            return HeadRead::gone;
        }
        // The receiver may delete the listener (a sign-in that ends with its answer, say); the
        // loops that read heads stop at once when it did.
        const QPointer<LoopbackHttpListener> alive(this);
        Q_EMIT requestReceived(socket, *head);
        return alive ? HeadRead::gone : HeadRead::listenerGone;
    }
    if (waiting.head.size() > m_limits.maxHeadBytes) {
        if (QTcpSocket* socket = adopt(it))
            respondAndClose(socket, response(431, "text/plain; charset=utf-8", "request head too large"));
        return HeadRead::gone;
    }
    return HeadRead::waiting;
}

bool LoopbackHttpListener::readReadyHeads() {
    std::array<epoll_event, 128> events{};
    const int ready = ::epoll_wait(m_epollFd, events.data(), int(events.size()), 0);
    for (int i = 0; i < ready; ++i) {
        // A connection closed earlier in this round is gone from the map.
        const auto it = m_waiting.find(events[size_t(i)].data.u64);
        if (it != m_waiting.end() && readHead(it) == HeadRead::listenerGone)
            return false;
    }
    return true;
}

QTcpSocket* LoopbackHttpListener::adopt(WaitingMap::iterator it) {
    const int fd = it->second.fd;
    const quint64 order = it->first;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    m_waiting.erase(it);
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete socket;
        return nullptr;
    }
    socket->setReadBufferSize(m_limits.maxHeadBytes);
    m_connections.insert(socket, order);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket, order] {
        m_connections.remove(socket);
        m_closing.erase(order);
    });
    return socket;
}

void LoopbackHttpListener::closeWaiting(WaitingMap::iterator it) {
    // A reset: nothing of a connection that never became a request lingers in the kernel.
    const linger reset{1, 0};
    ::setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(it->second.fd);  // also leaves the epoll set
    m_waiting.erase(it);
}

bool LoopbackHttpListener::closeOldestWithoutHead(quint64 spared) {
    // The oldest connection still waiting for its head; only when there is none, the oldest one
    // that is just finishing a refusal.
    if (!m_waiting.empty() && m_waiting.begin()->first != spared) {
        closeWaiting(m_waiting.begin());
    } else if (!m_closing.empty()) {
        drop(m_closing.begin()->second);
    } else {
        return false;
    }
    ++m_closedWhileCrowded;
    return true;
}

void LoopbackHttpListener::closeExpiredWaiting() {
    // A head that came while the process was kept from running is not late.
    if (!readReadyHeads())
        return;
    const qint64 deadline = (m_crowded ? m_limits.crowdedHeadDeadline : m_limits.headDeadline).count();
    const qint64 now = m_clock.elapsed();
    while (!m_waiting.empty() && now - m_waiting.begin()->second.admittedMs >= deadline) {
        closeWaiting(m_waiting.begin());
        if (m_crowded)
            ++m_closedWhileCrowded;
    }
    if (openConnections() <= m_cap / 2)
        noteCrowded(false);
    if (m_waiting.empty())
        m_sweepTimer.stop();
}

void LoopbackHttpListener::respondAndClose(QTcpSocket* socket, const QByteArray& reply) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        socket->write(reply);
        socket->disconnectFromHost();
        return;
    }
    m_closing.emplace(*it, socket);  // once: a connection answered again keeps its place
    socket->setReadBufferSize(kClosingReadBuffer);
    socket->skip(socket->bytesAvailable());
    connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->skip(socket->bytesAvailable()); });
    socket->write(reply);
    socket->flush();
    // Closing the descriptor with unread data would reset the connection, and a client still
    // sending could lose the response; half-closing tells it the response is whole.
    const auto shutdownWrite = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    if (socket->bytesToWrite() == 0)
        shutdownWrite();
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, shutdownWrite);
    QTimer::singleShot(m_limits.lingerLimit, socket, [this, socket] { drop(socket); });
}

QByteArray LoopbackHttpListener::response(int status, const QByteArray& contentType, const QByteArray& body,
                                          const QByteArray& extraHeaders) {
    QByteArray reason = HttpStatus::reasonPhrase(status);
    if (reason.isEmpty())
        reason = status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Status";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders +
           "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackHttpListener::drop(QTcpSocket* socket) {
    if (!m_connections.contains(socket))
        return;
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void LoopbackHttpListener::forget(QTcpSocket* socket) {
    const auto it = m_connections.constFind(socket);
    if (it != m_connections.cend()) {
        m_closing.erase(*it);
        m_connections.erase(it);
    }
    disconnect(socket, nullptr, this, nullptr);
}

void LoopbackHttpListener::noteCrowded(bool crowded) {
    if (crowded == m_crowded)
        return;
    m_crowded = crowded;
    if (crowded) {
        m_closedWhileCrowded = 0;
        AppLog::warning(kTag, QStringLiteral("port %1: %2 connections open (cap %3); the oldest without a whole "
                                             "head are closed for newer clients")
                                  .arg(m_port)
                                  .arg(openConnections())
                                  .arg(m_cap));
    } else {
        AppLog::info(kTag, QStringLiteral("port %1: below the connection cap again; %2 connections without a whole "
                                          "head were closed")
                               .arg(m_port)
                               .arg(m_closedWhileCrowded));
    }
}

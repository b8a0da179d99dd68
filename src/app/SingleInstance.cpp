/*
 * Decides at start-up whether this process is the user's one running copy, and carries launch
 * requests to that copy. claim tries the lock file; a launch that wins listens on the local
 * socket, while one that loses forwards its request and retries every 100 ms until it is
 * acknowledged or the exit wait ends. The running copy reads one line per connection, decodes it,
 * answers and emits requestReceived. It does so only while m_accepting is set; listen sets that
 * flag and stopAccepting clears it.
 */
#include "app/SingleInstance.h"

#include "app/SingleInstanceWords.h"
#include "platform/core/AppLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const QByteArray reopenWord = QByteArrayLiteral("reopen");
const QByteArray loginItemWord = QByteArrayLiteral("login-item");
const QByteArray openURLWord = QByteArrayLiteral("open-url ");
const QByteArray togglePanelWord(SingleInstanceWords::togglePanel);
const QByteArray acknowledgement(SingleInstanceWords::acknowledgement);
constexpr int connectionLimitMs = 5000;
constexpr QStringView kTag = u"SingleInstance";

}  // namespace

// The first argument that passes acceptedURL decides at once. Otherwise --toggle-panel outranks
// --login-item wherever either stands, and with neither the launch asks to reopen. Example:
// {"--login-item", "--toggle-panel"} gives togglePanel, and {"--login-item", "x"} gives loginItem.
SingleInstance::Request SingleInstance::requestFromArguments(const QStringList& arguments) {
    bool loginItem = false;
    bool togglePanel = false;
    for (const QString& argument : arguments) {
        if (const auto url = acceptedURL(argument))
            return {Request::Kind::openURL, *url};
        if (argument == QLatin1String("--login-item"))
            loginItem = true;
        else if (argument == QLatin1String("--toggle-panel"))
            togglePanel = true;
    }
    if (togglePanel)
        return {Request::Kind::togglePanel, {}};
    return {loginItem ? Request::Kind::loginItem : Request::Kind::reopen, {}};
}

std::optional<QString> SingleInstance::acceptedURL(const QString& text) {
    if (text.size() > maxURLLength || !text.startsWith(urlScheme + QLatin1Char(':'), Qt::CaseInsensitive))
        return std::nullopt;
    // Kept as written, not as QUrl would write it back (scheme and host in lower case): the
    // receiving side tells addresses apart by their spelling. Only what a line of printable
    // ASCII cannot carry (spaces, controls, other scripts) is percent-encoded.
    QByteArray bytes;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x21 to 0x7e pass as they are; every other UTF-8 byte becomes %XX in
        // upper-case hex, padded to two digits. Example: a space gives %20, and a character
        // encoded as the two bytes C3 A9 gives %C3%A9.
        if (byte > 0x20 && byte < 0x7f)
            bytes.append(c);
        else
            bytes.append('%').append(QByteArray::number(byte, 16).toUpper().rightJustified(2, '0'));
    }
    const QString written = QString::fromLatin1(bytes);
    // Encoding can triple a byte, so an address within the limit as typed may exceed it once
    // written out, and it is refused then.
    if (written.size() > maxURLLength)
        return std::nullopt;
    const QUrl url(written, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(urlScheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return written;
}

QByteArray SingleInstance::encode(const Request& request) {
    switch (request.kind) {
        case Request::Kind::reopen:
            return reopenWord + '\n';
        case Request::Kind::loginItem:
            return loginItemWord + '\n';
        case Request::Kind::openURL:
            return openURLWord + request.url.toUtf8() + '\n';
        case Request::Kind::togglePanel:
            // The press time follows a space only when it is positive. A time of 0 is sent as the
            // bare word, which decode reads back as pressedAtMs 0, so the request round-trips.
            return request.pressedAtMs > 0 ? togglePanelWord + ' ' + QByteArray::number(request.pressedAtMs) + '\n'
                                           : togglePanelWord + '\n';
    }
    return reopenWord + '\n';
}

std::optional<SingleInstance::Request> SingleInstance::decode(const QByteArray& line) {
    if (line.size() > maxMessageBytes)
        return std::nullopt;
    QByteArray body = line;
    if (body.endsWith('\n'))
        body.chop(1);
    if (body == reopenWord)
        return Request{Request::Kind::reopen, {}};
    if (body == loginItemWord)
        return Request{Request::Kind::loginItem, {}};
    if (body == togglePanelWord)
        return Request{Request::Kind::togglePanel, {}};
    // With the time of the press: up to 18 digits, so the number fits.
    if (body.startsWith(togglePanelWord + ' ')) {
        const QByteArray digits = body.mid(togglePanelWord.size() + 1);
        // At most 18 digits keeps the value below the largest qint64, which has 19. No sign is
        // accepted, so the time is never negative. Example: "toggle-panel 1500" gives pressedAtMs
        // 1500.
        bool isNumber = !digits.isEmpty() && digits.size() <= 18;
        for (char c : digits)
            isNumber = isNumber && c >= '0' && c <= '9';
        if (isNumber)
            return Request{Request::Kind::togglePanel, {}, digits.toLongLong()};
    }
    if (body.startsWith(openURLWord)) {
        const QByteArray text = body.mid(openURLWord.size());
        // Only printable ASCII: a fully encoded address has nothing else.
        for (char c : text) {
            // Any byte outside 0x21..0x7e refuses the line before acceptedURL sees it. Read as
            // Latin-1, such bytes would otherwise be encoded anew, so only addresses that already
            // arrive encoded get through.
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
                return std::nullopt;
        }
        if (const auto url = acceptedURL(QString::fromLatin1(text)))
            return Request{Request::Kind::openURL, *url};
    }
    return std::nullopt;
}

SingleInstance::Paths SingleInstance::defaultPaths() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QDir dir(folder);
    return {dir.filePath(QString::fromLatin1(SingleInstanceWords::socketName)),
            dir.filePath(QStringLiteral("zumvel.lock"))};
}

SingleInstance::SingleInstance(Paths paths, QObject* parent) : QObject(parent), m_paths(std::move(paths)) {}

SingleInstance::~SingleInstance() {
    stopAccepting();
}

SingleInstance::Outcome SingleInstance::claim(const Request& request, std::chrono::milliseconds waitForExit,
                                              std::chrono::milliseconds acknowledgementWait) {
    m_lock = std::make_unique<QLockFile>(m_paths.lockPath);
    // Only a dead owner makes the lock stale, never its age: the running copy holds it for life.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(waitForExit);
    bool waitedForExit = false;
    for (;;) {
        if (m_lock->tryLock(0)) {
            if (waitedForExit)
                AppLog::info(kTag, QStringLiteral("the previous copy has ended; starting"));
            listen();
            return Outcome::first;
        }
        // Forwarding is tried after each failed lock attempt. A copy that is quitting answers
        // nothing, so the loop keeps going until that copy releases the lock.
        if (forward(request, acknowledgementWait))
            return Outcome::forwarded;
        // The deadline is checked only after a full round, so one lock-and-forward attempt always
        // runs, and the last round can overrun the wait by the forward's own timeouts.
        if (deadline.hasExpired())
            break;
        waitedForExit = true;
        QThread::msleep(100);
    }
    AppLog::warning(kTag, QStringLiteral("the running copy neither answered nor ended; starting anyway"));
    // Reached only when the deadline passes. The unlocked lock object is dropped, so holdsLock
    // reports false, and this copy listens anyway, replacing whatever socket is at the path.
    m_lock.reset();
    listen();
    return Outcome::first;
}

bool SingleInstance::forward(const Request& request, std::chrono::milliseconds acknowledgementWait) {
    QLocalSocket socket;
    socket.connectToServer(m_paths.socketPath);
    // Connecting, writing and reading each get the full acknowledgementWait, so a slow peer can
    // hold this call up to three times that long.
    if (!socket.waitForConnected(int(acknowledgementWait.count())))
        return false;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(int(acknowledgementWait.count())))
        return false;
    const QDeadlineTimer deadline(acknowledgementWait);
    QByteArray reply;
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        reply += socket.read(64);
    }
    return reply.startsWith(acknowledgement);
}

void SingleInstance::listen() {
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // The server is created and connected only once and is reused by resumeAccepting, so
        // listening again does not attach this handler twice.
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection())
                handleConnection(socket);
        });
    }
    // A socket left behind by a copy that crashed would block listening.
    QLocalServer::removeServer(m_paths.socketPath);
    if (!m_server->listen(m_paths.socketPath))
        AppLog::warning(kTag, QStringLiteral("cannot listen: %1").arg(m_server->errorString()));
    m_accepting = m_server->isListening();
}

void SingleInstance::handleConnection(QLocalSocket* socket) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The timer is owned by the socket and dies with it. A connection that never completes a line
    // is cut after five seconds.
    QTimer::singleShot(connectionLimitMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Checked on every read rather than at connect, so a connection that arrived before
        // stopAccepting still gets no acknowledgement after it.
        if (!m_accepting) {
            socket->abort();
            return;
        }
        if (!socket->canReadLine()) {
            // Without a newline, a buffer already at the limit can never become a valid line, so
            // the connection is cut instead of buffering further.
            if (socket->bytesAvailable() >= maxMessageBytes) {
                AppLog::warning(kTag, QStringLiteral("dropped an over-long request"));
                socket->abort();
            }
            return;
        }
        const QByteArray line = socket->readLine(maxMessageBytes + 1);
        const std::optional<Request> request = decode(line);
        // An unreadable request is still answered, so its sender does not start a second copy.
        socket->write(request ? acknowledgement : QByteArrayLiteral("ignored\n"));
        socket->flush();
        socket->disconnectFromServer();
        if (request)
            Q_EMIT requestReceived(*request);
        else
            AppLog::warning(kTag, QStringLiteral("ignored a request of unknown form"));
    });
}

void SingleInstance::stopAccepting() {
    // The flag is cleared first. Closing the server leaves sockets already accepted open, and they
    // refuse on their next read.
    m_accepting = false;
    if (m_server)
        m_server->close();
}

void SingleInstance::resumeAccepting() {
    if (m_server && !m_server->isListening())
        listen();
}

bool SingleInstance::isAccepting() const {
    return m_accepting;
}

bool SingleInstance::holdsLock() const {
    return m_lock && m_lock->isLocked();
}

/*
 * Serves scripted HTTP/1.1 responses on loopback, one request per connection. Bytes are buffered
 * per socket until the head and a Content-Length body are complete; the request is then parsed,
 * recorded, signalled and given to the handler, whose Response sets the status, headers and body.
 * The body is sent either as timed chunks, each written after its delay, or pulled piece by piece
 * from a source function by offset, with flow control; both paths close the connection at the end.
 * m_ended counts finished responses, m_abandoned those whose client left first, and m_sourceBytes
 * the bytes taken from sources.
 */
#include "ScriptedHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// Only the codes listed here get their real phrase; any other status is sent with the word
// "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// The whole body goes out as one chunk with no delay, unchunked, so Content-Length is the body's
// size.
ScriptedHttpServer::Response ScriptedHttpServer::Response::json(int status, const QByteArray& body) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {{0, body}};
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::text(int status, const QByteArray& body) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.chunks = {{0, body}};
    return r;
}

// Each chunk goes out as its own HTTP chunk after its delay.
ScriptedHttpServer::Response ScriptedHttpServer::Response::stream(const QList<Chunk>& chunks,
                                                                  const QByteArray& contentType) {
    Response r;
    r.headers = {{"Content-Type", contentType}, {"Cache-Control", "no-cache"}};
    r.chunks = chunks;
    r.chunked = true;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

bool ScriptedHttpServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 ScriptedHttpServer::port() const {
    return m_server.serverPort();
}

QString ScriptedHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// The socket deletes itself on disconnect, and its destroyed signal drops its buffer so m_buffers
// keeps no entry for a deleted socket.
void ScriptedHttpServer::onNewConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

// Data builds up across readyRead calls, and the search for the blank line that ends the head
// starts again each time.
void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    // Lines are split on '\n' and trimmed, which strips the '\r'. Example: "GET /items HTTP/1.1"
    // gives method "GET" and target "/items".
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Header names are stored lowercased, which is why the Content-Length lookup below uses
        // "content-length"; a line with no name before its colon is skipped.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric length reads as 0, so the request counts as complete with an empty
    // body. Example: headEnd 100, buffer 150 bytes, length 46 gives 150-100-4 = 46, which is not
    // short, so the request proceeds.
    const qsizetype length = request.header("content-length").toLongLong();
    if (buffer.size() - headEnd - 4 < length)
        return;  // the body is still arriving
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    // Only one request is read per connection; later bytes on it are ignored.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    respond(socket, request);
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Request& request) {
    const Response response = m_handler ? m_handler(request) : Response::text(404, "no handler");
    // A hanging response writes nothing and leaves the connection open, and it is counted in
    // neither m_ended nor m_abandoned.
    if (response.hang)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        // The default length is the sum of the chunk sizes; a source replaces it with sourceLength
        // (0 when unset), and contentLength overrides both. Example: chunks "ab" and "cde" declare
        // 5, or 10 when contentLength is 10.
        qint64 total = 0;
        for (const Chunk& chunk : response.chunks)
            total += chunk.data.size();
        if (response.source)
            total = response.sourceLength.value_or(0);
        head += "Content-Length: " + QByteArray::number(response.contentLength.value_or(total)) + "\r\n";
    }
    // Every response closes its connection, so its end is also marked by the close.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.source) {
        streamSource(socket, response);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    writeChunk(socket, response, 0, clock);
}

// Each chunk schedules the next one only after it has been written, so chunks never overlap. The
// clock is copied along and keeps the response's start time.
void ScriptedHttpServer::writeChunk(QPointer<QTcpSocket> socket, const Response& response, int index,
                                    QElapsedTimer clock) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        ++m_abandoned;
        ++m_ended;
        return;
    }
    // With dropAfterChunks, the terminating zero chunk is left out, so the client sees the
    // connection close in the middle of a chunked body.
    if (index == response.chunks.size()) {
        if (response.chunked && !response.dropAfterChunks)
            socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        ++m_ended;
        return;
    }
    auto write = [this, socket, response, index, clock] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            ++m_abandoned;
            ++m_ended;
            return;
        }
        const QByteArray& data = response.chunks[index].data;
        if (response.chunked) {
            // An empty chunk is skipped in chunked mode, because a zero-size chunk would mark the
            // end of the body.
            if (!data.isEmpty())
                socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        } else {
            socket->write(data);
        }
        socket->flush();
        writeChunk(socket, response, index + 1, clock);
    };
    // Paced delays count from the start of the response, and unpaced ones from the previous write.
    // Example with chunks at 0, 100 and 250 ms: paced writes land near 0, 100 and 250 ms, unpaced
    // ones near 0, 100 and 350 ms.
    const int delay =
        response.paced ? int(response.chunks[index].delayMs - clock.elapsed()) : response.chunks[index].delayMs;
    if (delay <= 0)
        write();
    else
        QTimer::singleShot(delay, this, write);
}

void ScriptedHttpServer::streamSource(QTcpSocket* socket, const Response& response) {
    // Writes while less than a window waits in the socket, and again as the client takes bytes;
    // a paced source writes one piece a tick, and none while the window is full.
    constexpr qint64 window = 512 * 1024;
    // The state is shared by pointer between every copy of pump and the disconnected handler, so
    // all of them see the same offset and end.
    struct State {
        qint64 offset = 0;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    QPointer<QTcpSocket> guard(socket);
    const bool paced = response.sourceIntervalMs > 0;
    auto pump = [this, guard, response, state, paced] {
        while (guard && guard->state() == QAbstractSocket::ConnectedState && !state->done &&
               guard->bytesToWrite() < window) {
            // The source is asked for the piece at the current offset, and an empty piece ends the
            // body. Example: with sourceLength 1000 at offset 900, a 256-byte piece is cut to 100
            // bytes; at offset 1000 it is cut to nothing, and the body ends.
            QByteArray data = response.source(state->offset);
            if (response.sourceLength)
                data.truncate(std::max<qint64>(0, *response.sourceLength - state->offset));
            if (data.isEmpty()) {
                state->done = true;
                if (response.chunked)
                    guard->write("0\r\n\r\n");
                guard->disconnectFromHost();
                return;
            }
            state->offset += data.size();
            m_sourceBytes += data.size();
            if (response.chunked)
                guard->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            else
                guard->write(data);
            if (paced)
                return;
        }
    };
    if (paced) {
        // The timer is a child of the socket, and the socket is the connection's context, so the
        // ticks stop when the socket is deleted.
        auto* ticks = new QTimer(socket);
        ticks->setTimerType(Qt::PreciseTimer);
        connect(ticks, &QTimer::timeout, socket, pump);
        ticks->start(response.sourceIntervalMs);
    } else {
        // Unpaced, the pump refills whenever bytesWritten reports that the socket has drained some
        // bytes.
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    }
    // A disconnect before the source is used up counts as abandoned. After a normal end, done is
    // already true, so only m_ended rises.
    connect(socket, &QTcpSocket::disconnected, this, [this, state] {
        if (!state->done)
            ++m_abandoned;
        ++m_ended;
    });
    // This first call starts writing at once instead of waiting for the first tick or bytesWritten
    // signal.
    pump();
}

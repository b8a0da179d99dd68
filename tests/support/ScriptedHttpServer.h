#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

// A loopback HTTP/1.1 server whose answers are scripted per request, for tests
// and benchmarks that need a peer: fake model providers, a fake local backend,
// a fake Ollama. Every connection serves one request and then closes.
class ScriptedHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Chunk {
        int delayMs = 0;  // pause before this chunk, after the previous one
        QByteArray data;
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<Chunk> chunks;
        // Chunked transfer encoding instead of a Content-Length; needed to
        // drop a stream in the middle.
        bool chunked = false;
        // Close the connection after the last chunk without ending the body.
        bool dropAfterChunks = false;
        // Accept the request and never answer.
        bool hang = false;
        // Each chunk's delayMs counts from the start of the response instead of from
        // the previous chunk, so that late timers do not add up over a long stream.
        bool paced = false;
        // Announce this Content-Length instead of the chunks' total (for a body cut short).
        std::optional<qint64> contentLength;
        // Instead of `chunks`: a body produced piece by piece as the client takes it, so that a
        // large or endless body costs the server little memory. `source` gives the bytes from an
        // offset (a piece of any size; empty ends the body); `sourceLength` is their total, or
        // endless when unset (with `chunked`).
        std::function<QByteArray(qint64 offset)> source;
        std::optional<qint64> sourceLength;
        // Above 0: one piece of `source` every this many milliseconds (a paced stream), instead of
        // as fast as the client takes them.
        int sourceIntervalMs = 0;

        static Response json(int status, const QByteArray& body);
        static Response text(int status, const QByteArray& body);
        // A chunked "text/event-stream" (or other type) body, one chunk per piece.
        static Response stream(const QList<Chunk>& chunks,
                               const QByteArray& contentType = QByteArrayLiteral("text/event-stream"));
    };

    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(Handler handler = {}, QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    // Listens on 127.0.0.1, on a free port unless one is given.
    bool listen(quint16 port = 0);
    quint16 port() const;
    void close() { m_server.close(); }
    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<Request>& requests() const { return m_requests; }
    // Clients that went away before their response was fully written.
    int abandonedResponses() const { return m_abandoned; }
    // Responses that are over: fully written, or abandoned by their client.
    int endedResponses() const { return m_ended; }
    // Bytes of `source` bodies written to clients so far, all responses together.
    qint64 sourceBytesWritten() const { return m_sourceBytes; }

Q_SIGNALS:
    void requestReceived(const ScriptedHttpServer::Request& request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);
    void writeChunk(QPointer<QTcpSocket> socket, const Response& response, int index, QElapsedTimer clock);
    void streamSource(QTcpSocket* socket, const Response& response);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    int m_abandoned = 0;
    int m_ended = 0;
    qint64 m_sourceBytes = 0;
};

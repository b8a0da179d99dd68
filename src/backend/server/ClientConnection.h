#pragma once

#include <QByteArray>
#include <QPointer>

class QTcpSocket;

// Writes the HTTP response to one client connection by hand. The connection may
// go away at any moment (the application gave up, the user quit); every write
// then does nothing, so a late reply from a provider is dropped, not written into
// a deleted socket.
class ClientConnection {
public:
    explicit ClientConnection(QTcpSocket* socket);

    bool isOpen() const;
    QTcpSocket* socket() const { return m_socket; }

    // A whole response with a Content-Length; closes the connection after it.
    void respond(int status, const QByteArray& contentType, const QByteArray& body);
    // A response head whose body follows in chunks.
    void beginStream(const QByteArray& contentType);
    void writeChunk(const QByteArray& data);
    // Ends the chunked body and closes the connection.
    void endStream();

private:
    QPointer<QTcpSocket> m_socket;
};

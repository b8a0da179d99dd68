#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QNetworkAccessManager>

class QTcpServer;

// The local backend's HTTP server: "/health" for the runtime's probe, "/chat" and
// "/chat/stream" for the application's chats. Every response is written by hand
// to the connection (see ClientConnection), so a client that leaves early cannot
// make a late write crash the server.
class BackendServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    // An empty token lets every chat request in; otherwise chats need
    // "Authorization: Bearer <token>".
    explicit BackendServer(QByteArray token, QObject* parent = nullptr);

    // Serves on a server that is already listening.
    void serve(QTcpServer* listening);

    // Compares in time that depends only on the lengths, not on where they differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    bool isAuthorized(const QHttpServerRequest& request) const;

    QByteArray m_tokenDigest;  // SHA-256 of the token; empty when no token is required
    QNetworkAccessManager m_network;
};

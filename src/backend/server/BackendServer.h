#pragma once

#include "backend/BackendLimits.h"
#include "platform/net/LoopbackHttpListener.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>

#include <chrono>

class QTcpSocket;

// The local backend's HTTP server: "/health" for the runtime's probe, "/chat" and
// "/chat/stream" for the application's chats. Any local user can reach the port, so every
// decision is taken on the request head before a byte of a body is read: the path, the
// method, the token and the announced length (at most `BackendLimits::maxChatBodyBytes`).
// Connections that idle without a head are closed and their number is capped
// (LoopbackHttpListener). Responses are written by hand to the connection (see
// ClientConnection), so a client that leaves early cannot make a late write crash the server.
class BackendServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        // A chat whose body has had no byte for this long is closed: a client that stopped
        // sending would otherwise hold its connection for good.
        std::chrono::milliseconds bodyDeadline{30000};
        // The longest reply passed on (tests raise it to reach what the limit would end first).
        qint64 replyTextLimit = BackendLimits::maxReplyTextBytes;
    };

    // An empty token lets every chat request in; otherwise chats need
    // "Authorization: Bearer <token>".
    explicit BackendServer(QByteArray token, QObject* parent = nullptr);
    BackendServer(QByteArray token, const Options& options, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const { return m_listener.serverPort(); }
    QString errorString() const { return m_listener.errorString(); }

    // Compares in time that depends only on the lengths, not on where they differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

private:
    void onRequest(QTcpSocket* socket, const HttpRequestHead& head);
    void onChatBody(QTcpSocket* socket, const QString& path, const QByteArray& body);
    bool isAuthorized(const HttpRequestHead& head) const;
    // Answers without reading the body and closes the connection.
    void refuse(QTcpSocket* socket, int status, const QString& message);

    Options m_options;
    QByteArray m_tokenDigest;  // SHA-256 of the token; empty when no token is required
    QNetworkAccessManager m_network;
    LoopbackHttpListener m_listener;
};

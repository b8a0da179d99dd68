#pragma once

#include "platform/HttpRequestHead.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QTcpServer;
class QTcpSocket;

// The accepting side of a loopback HTTP server that another local user may reach: it reads
// each request head within a time limit and hands the connection on only then, and it never
// holds more connections than its cap, so idle connections can neither exhaust the process's
// descriptors nor keep real clients out.
//
// - A connection that has not delivered a whole head within `headDeadline` is closed; while
//   clients wait beyond the cap, one that has had `crowdedHeadDeadline` is closed for the
//   oldest waiting client. A real client writes its head as soon as it has connected.
// - At the cap, nothing more is accepted: newer clients wait in the kernel's queue in the
//   order they came (`listenBacklog` is large enough for that), and they are taken in as idle
//   connections go. Connections that were handed on are never closed by the listener.
// - A head larger than `maxHeadBytes` gets 431, a malformed one 400.
// GUI (or main) thread only.
class LoopbackHttpListener : public QObject {
    Q_OBJECT

public:
    struct Limits {
        int maxConnections = 64;
        std::chrono::milliseconds headDeadline{5000};
        std::chrono::milliseconds crowdedHeadDeadline{500};
        qsizetype maxHeadBytes = 16 * 1024;
        // How long a connection answered before its body was read still takes (and drops)
        // what the client sends, so that the client reads the answer instead of a reset.
        std::chrono::milliseconds lingerLimit{2000};
        int listenBacklog = 4096;
    };

    explicit LoopbackHttpListener(const Limits& limits, QObject* parent = nullptr);
    ~LoopbackHttpListener() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    // Takes over a server that already listens (its backlog set before it did).
    void serve(QTcpServer* listening);
    bool isListening() const;
    quint16 serverPort() const;
    QString errorString() const;
    // Accepts nothing more and closes the connections that have not delivered a head;
    // connections handed on stay until their exchange ends.
    void stopListening();

    const Limits& limits() const { return m_limits; }
    int openConnections() const { return int(m_connections.size()); }

    // Writes a whole response (the caller builds it with "Connection: close") on a connection
    // handed on by requestReceived and ends the connection without reading its body: what
    // the client still sends is dropped, for at most `lingerLimit`.
    void respondAndClose(QTcpSocket* socket, const QByteArray& response);

    // "HTTP/1.1 <status> <reason>", the extra headers ("Name: value\r\n" lines), the type, the
    // length, "Connection: close", the body. The reason is the status's standard phrase, or a
    // generic one for a status the table does not know.
    static QByteArray response(int status, const QByteArray& contentType, const QByteArray& body,
                               const QByteArray& extraHeaders = {});

Q_SIGNALS:
    // A whole request head. The connection stays a child of the listener and is deleted once
    // it is closed; its body (if any) is the receiver's to read.
    void requestReceived(QTcpSocket* socket, const HttpRequestHead& head);

private:
    enum class Stage { readingHead, handedOn, closing };
    struct Connection {
        Stage stage = Stage::readingHead;
        QElapsedTimer age;
        quint64 order = 0;  // admission order
        QByteArray head;
    };

    void admitPending();
    void admit(QTcpSocket* socket);
    bool closeOneWaitingConnection(bool ignoreAge);
    void onReadyRead(QTcpSocket* socket);
    void onAcceptError();
    void drop(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void noteCrowded(bool crowded);

    Limits m_limits;
    QPointer<QTcpServer> m_server;
    quint16 m_port = 0;  // for log lines, also after the server has closed
    QHash<QTcpSocket*, Connection> m_connections;
    quint64 m_nextOrder = 0;
    QTimer m_admissionTimer;  // when the oldest waiting connection may be closed for a newer client
    QTimer m_resumeTimer;     // after the process ran out of descriptors
    bool m_crowded = false;
    int m_closedWhileCrowded = 0;
};

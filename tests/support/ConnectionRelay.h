#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A loopback TCP relay in front of a gateway, so that a test can cut the client's connection to
// it as a lost network would, while the gateway itself goes on. With a stand-in set, new
// connections go to it instead, as to a gateway whose port is open before it serves.
class ConnectionRelay : public QObject {
public:
    // Gets the client's socket (owned by the relay) in place of the gateway.
    using StandIn = std::function<void(QTcpSocket* client)>;

    explicit ConnectionRelay(quint16 targetPort) : m_targetPort(targetPort) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                if (m_standIn) {
                    client->setParent(this);
                    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                    m_standIn(client);
                } else {
                    relay(client);
                }
            }
        });
    }
    // Empty: connections are relayed again.
    void setStandIn(StandIn standIn) { m_standIn = std::move(standIn); }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }
    // Aborts every relayed connection at both ends.
    void cut() {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
    }

private:
    void relay(QTcpSocket* client) {
        auto* upstream = new QTcpSocket(client);
        m_sockets += {client, upstream};
        const auto pass = [](QTcpSocket* from, QTcpSocket* to) {
            connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
        };
        pass(client, upstream);
        pass(upstream, client);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }

    QTcpServer m_server;
    quint16 m_targetPort;
    QList<QPointer<QTcpSocket>> m_sockets;
    StandIn m_standIn;
};

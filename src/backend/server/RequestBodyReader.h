#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;

// Reads the body of one request whose head was accepted: exactly the announced number of
// bytes, as they arrive. Lives as a child of the connection, so a client that leaves takes it
// along; after complete() it deletes itself.
class RequestBodyReader : public QObject {
    Q_OBJECT

public:
    RequestBodyReader(QTcpSocket* socket, qint64 length);

    void start();

Q_SIGNALS:
    void complete(const QByteArray& body);

private:
    void read();

    QTcpSocket* m_socket;
    qint64 m_length;
    QByteArray m_body;
    bool m_done = false;
};

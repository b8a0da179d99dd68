#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

// Reads the body of one request whose head was accepted: exactly the announced number of
// bytes, as they arrive. A body that has had no byte for `deadline` is given up (stalled()).
// Lives as a child of the connection, so a client that leaves takes it along; after complete()
// or stalled() it deletes itself.
class RequestBodyReader : public QObject {
    Q_OBJECT

public:
    RequestBodyReader(QTcpSocket* socket, qint64 length, std::chrono::milliseconds deadline);

    void start();

Q_SIGNALS:
    void complete(const QByteArray& body);
    // `received` bytes came, then nothing for the deadline.
    void stalled(qint64 received);

private:
    void read();
    void onDeadline();

    QTcpSocket* m_socket;
    qint64 m_length;
    QByteArray m_body;
    bool m_done = false;
    QTimer m_deadline;
};

#include "backend/server/RequestBodyReader.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// Large bodies arrive in pieces of up to this size; it bounds what waits in the socket.
constexpr qint64 kReadBuffer = 1024 * 1024;

}  // namespace

RequestBodyReader::RequestBodyReader(QTcpSocket* socket, qint64 length, std::chrono::milliseconds deadline)
    : QObject(socket), m_socket(socket), m_length(length) {
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(deadline);
    connect(&m_deadline, &QTimer::timeout, this, &RequestBodyReader::onDeadline);
}

void RequestBodyReader::onDeadline() {
    if (m_done)
        return;
    m_done = true;
    disconnect(m_socket, nullptr, this, nullptr);
    Q_EMIT stalled(m_body.size());
    deleteLater();
}

void RequestBodyReader::start() {
    m_body.reserve(std::min(m_length, kReadBuffer));
    m_socket->setReadBufferSize(kReadBuffer);
    connect(m_socket, &QTcpSocket::readyRead, this, &RequestBodyReader::read);
    m_deadline.start();
    read();
}

void RequestBodyReader::read() {
    if (m_done)
        return;
    // Only what has arrived, straight into the body: asking for the whole remainder would
    // allocate it on every readyRead and copy it once more.
    const qint64 wanted = std::min(m_length - qint64(m_body.size()), m_socket->bytesAvailable());
    if (wanted > 0) {
        const qsizetype old = m_body.size();
        m_body.resize(old + wanted);
        const qint64 got = m_socket->read(m_body.data() + old, wanted);
        m_body.resize(old + std::max<qint64>(got, 0));
        if (got > 0)
            m_deadline.start();  // the deadline counts from the latest byte
    }
    if (m_body.size() < m_length)
        return;
    m_done = true;
    m_deadline.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    Q_EMIT complete(m_body);
    deleteLater();
}

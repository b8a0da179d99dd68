#pragma once

#include "platform/net/HttpRequestHead.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <limits>
#include <map>

class QSocketNotifier;
class QTcpSocket;

// The accepting side of a loopback HTTP server that another local user may reach: it reads
// each request head within a time limit and hands the connection on only then, and it never
// holds more connections than its cap, so idle connections can neither exhaust the process's
// descriptors nor keep real clients out.
//
// - It never stops draining the kernel's queue: every client is accepted at once, and a head
//   that has already arrived is read at once. Beyond the cap, the oldest connection without a
//   whole head is closed, so a client that writes its head in one piece on connecting is
//   never the one closed, however many idle or trickling connections come before and after.
// - The cap is `maxConnections`, or fewer when the process's open-file limit cannot spare that
//   many descriptors (a quarter of the limit stays for the rest of the process).
// - A connection that has not delivered a whole head within `headDeadline` is closed; while
//   the listener is at its cap, within `crowdedHeadDeadline`. Connections that were handed on
//   are never closed by the listener.
// - When the process runs out of descriptors, accepting pauses (no busy retry), the cap is
//   lowered below what is open so that some descriptors stay free, and accepting resumes
//   shortly; the cap comes back once descriptors have sufficed for a while.
// - A head larger than `maxHeadBytes` gets 431, a malformed one 400.
// Waiting connections are plain descriptors; only a connection that is handed on (or
// answered) becomes a QTcpSocket. GUI (or main) thread only.
class LoopbackHttpListener : public QObject {
    Q_OBJECT

public:
    struct Limits {
        // Waiting connections are cheap (a descriptor each), and the more of them are held, the
        // fewer sit in the kernel's queue: when that overflows, the kernel drops connection
        // requests and the client, a real one as well, retries only after a second. Far above
        // what one application opens, with the queue of `listenBacklog` behind it, a flood of
        // several thousand connections neither overflows that queue nor keeps a client waiting
        // in it for long. The listener holds fewer when the open-file limit cannot spare them.
        int maxConnections = 4096;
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
    bool isListening() const { return m_listenFd >= 0; }
    quint16 serverPort() const { return m_port; }
    QString errorString() const { return m_errorString; }
    // Accepts nothing more and closes the connections that have not delivered a head;
    // connections handed on stay until their exchange ends.
    void stopListening();

    const Limits& limits() const { return m_limits; }
    int openConnections() const { return int(m_waiting.size()) + int(m_connections.size()); }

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
    // it is closed; its body (if any) is the receiver's to read. A receiver may delete the
    // listener, with the connection and every other one.
    void requestReceived(QTcpSocket* socket, const HttpRequestHead& head);

private:
    // A connection whose head has not come whole yet.
    struct Waiting {
        int fd = -1;
        qint64 admittedMs = 0;
        QByteArray head;
        qsizetype start = 0;      // past the blank lines before the request line
        qsizetype lineStart = 0;  // where the line being read began
    };
    using WaitingMap = std::map<quint64, Waiting>;  // by admission order, so oldest first

    enum class HeadRead {
        waiting,       // the connection still waits for the rest of its head
        gone,          // it has left the waiting ones: handed on, answered or closed
        listenerGone,  // handed on, and the receiver deleted the listener
    };

    void acceptPending();
    void onAcceptShortage(int error);
    // False when a receiver deleted the listener.
    bool admit(int fd);
    // Reads what has arrived of the head.
    HeadRead readHead(WaitingMap::iterator it);
    // Reads the heads that have arrived; false when a receiver deleted the listener.
    bool readReadyHeads();
    // Whether a client waits in the kernel's queue.
    bool clientPending() const;
    QTcpSocket* adopt(WaitingMap::iterator it);
    void closeWaiting(WaitingMap::iterator it);
    // Closes the oldest connection without a whole head, never the one admitted as `spared`.
    bool closeOldestWithoutHead(quint64 spared = std::numeric_limits<quint64>::max());
    void closeExpiredWaiting();
    void drop(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void noteCrowded(bool crowded);

    Limits m_limits;
    int m_listenFd = -1;
    int m_epollFd = -1;  // readiness of the waiting connections
    QSocketNotifier* m_acceptNotifier = nullptr;
    quint16 m_port = 0;
    QString m_errorString;
    QElapsedTimer m_clock;
    WaitingMap m_waiting;
    QHash<QTcpSocket*, quint64> m_connections;  // handed-on and answered ones, with their admission order
    std::map<quint64, QTcpSocket*> m_closing;   // answered connections, oldest first
    quint64 m_nextOrder = 0;
    QByteArray m_scratch;
    QTimer m_sweepTimer;   // closes waiting connections past their deadline
    QTimer m_resumeTimer;  // after the process ran out of descriptors
    int m_fullCap = 0;     // maxConnections, or fewer when the process's descriptors do not allow it
    int m_cap = 0;         // the cap in force: lowered while descriptors run short
    qint64 m_lastShortageMs = -1;
    bool m_crowded = false;
    int m_closedWhileCrowded = 0;
};

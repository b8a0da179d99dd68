#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Follows one backend child: copies its output lines to the log, notices the
// "listening <port>" line it writes once its port is bound, and its exit. A child given
// port 0 binds one the system picks; the line it writes then names that port.
// Lives as long as the child (it is the child's QObject child).
class BackendChildWatch : public QObject {
    Q_OBJECT

public:
    BackendChildWatch(QProcess* child, quint16 port, const QString& tag);

    bool isListening() const { return m_listening; }
    // The port the child said it bound (0 until it did).
    quint16 boundPort() const { return m_listening ? m_boundPort : 0; }
    // Stops copying output (a child that is given up on).
    void detach();

Q_SIGNALS:
    // The child said it listens, or it exited, or a start was cancelled.
    void changed();

private:
    void readFrom(QProcess::ProcessChannel channel);

    QProcess* m_child;
    quint16 m_port;
    QString m_tag;
    bool m_listening = false;
    quint16 m_boundPort = 0;
    QByteArray m_pending[2];
};

#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Follows one backend child: copies its output lines to the log, notices the
// "listening <port>" line it writes once its port is bound, and its exit.
// Lives as long as the child (it is the child's QObject child).
class BackendChildWatch : public QObject {
    Q_OBJECT

public:
    BackendChildWatch(QProcess* child, quint16 port, const QString& tag);

    bool isListening() const { return m_listening; }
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
    QByteArray m_pending[2];
};

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the x11_peer_client helper and talks to it line by line.
class X11PeerClientProcess {
public:
    ~X11PeerClientProcess();

    // Starts the helper on the display ($DISPLAY when empty) and waits for its window.
    bool start(const QByteArray& displayName = {});
    void send(const QString& command);
    // The next line starting with the prefix (earlier other lines are dropped); empty on time-out.
    QString waitForLine(const QString& prefix, int timeoutMs = 10000);
    // Sends the command and waits for "ok".
    bool command(const QString& command);
    // Lines received so far and not yet consumed.
    QStringList takeLines();

    qint64 processId() const { return m_processId; }
    quint64 windowId() const { return m_windowId; }

private:
    void readAvailable();

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qint64 m_processId = 0;
    quint64 m_windowId = 0;
};

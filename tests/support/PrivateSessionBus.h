#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A D-Bus daemon of its own for one test, with no activatable services but those named, so that
// nothing else on it starts by itself. Stopped when destroyed.
class PrivateSessionBus {
public:
    // `activatable`: D-Bus service files (the system's own) whose services the bus starts when
    // asked for them.
    explicit PrivateSessionBus(const QStringList& activatable = {});
    ~PrivateSessionBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // The environment of a child process that should use this bus as its session bus.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

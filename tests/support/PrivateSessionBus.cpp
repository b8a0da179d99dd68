/*
 * Runs a dbus-daemon of its own from a configuration written into a temporary folder. It listens
 * on a socket there, can start only the services whose files were copied into its services folder,
 * and lets any name be owned and any message be sent. The constructor reads the address the daemon
 * prints; an empty address means the daemon did not start or print in time, which isRunning
 * reports. environment() hands that address on to child processes.
 */
#include "PrivateSessionBus.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PrivateSessionBus::PrivateSessionBus(const QStringList& activatable) {
    const QString services = m_dir.filePath(QStringLiteral("services"));
    QDir().mkpath(services);
    for (const QString& file : activatable)
        QFile::copy(file, QDir(services).filePath(QFileInfo(file).fileName()));
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    TestSupport::writeFile(
        config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <servicedir>%1/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                    .arg(m_dir.path())
                    .toUtf8());
    // --print-address=1 makes the daemon write its address to standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return;
    // Each wait lasts up to 5 s and the loop stops at the first one that times out, so the address
    // read below can be partial or empty.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

QProcessEnvironment PrivateSessionBus::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    env.remove(QStringLiteral("DISPLAY"));  // no X11 autolaunch of another bus
    return env;
}

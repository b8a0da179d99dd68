#pragma once

#include "PrivateSessionBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A fake desktop portal served by the platform tests' peer program (platform_test_peer <kind>
// <desktop>) on a D-Bus daemon of the test's own, and a connection of the test's own to that bus
// for the service under test. Without a desktop, no portal runs: only the bus is there. The peer
// and the connection end when this goes; whatever uses the connection goes first.
class FakePortalPeer {
public:
    // `activatable`: once the portal has ended, a call to it makes the bus start another of the
    // same desktop (as a desktop session's bus does), whose words are activatedSaid().
    FakePortalPeer(const QString& kind, const char* desktop, bool activatable = false);
    ~FakePortalPeer();
    FakePortalPeer(const FakePortalPeer&) = delete;
    FakePortalPeer& operator=(const FakePortalPeer&) = delete;

    // Whether the portal said it was ready and the connection is up.
    bool isReady() const { return m_ready && m_connection->isConnected(); }
    QDBusConnection& connection() { return *m_connection; }
    // The bus's address, for other peers on it.
    QString address() const { return m_bus.address(); }
    // Ends the portal and starts another in its place, serving as `desktop` says; false when it
    // did not come up. What the first one said is kept.
    bool restart(const char* desktop);
    // Ends the portal; none takes its place until a call starts one (when activatable).
    void end();
    // What a portal the bus started printed ("ready <ms since the epoch>", "called <method>", …).
    QByteArray activatedSaid() const;
    // Writes a command line to the peer and waits until it has acted on it.
    void tell(const QByteArray& line);
    // What the peer printed since it started ("called <method>", …), its answers to tell left out.
    QByteArray said();

private:
    bool startPortal(const char* desktop);

    // The service file that has the bus start a portal of `desktop`, written into `dir`.
    static QStringList serviceFiles(const QTemporaryDir& dir, const QString& kind, const char* desktop);

    static inline int s_count = 0;
    QString m_kind;
    QTemporaryDir m_dir;
    PrivateSessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    QProcess m_portal;
    QByteArray m_said;
    bool m_ready = false;
};

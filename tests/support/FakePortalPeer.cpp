#include "FakePortalPeer.h"

#include "TestSupport.h"

FakePortalPeer::FakePortalPeer(const QString& kind, const char* desktop) {
    m_connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("%1-%2").arg(kind).arg(++s_count)));
    if (!desktop) {
        m_ready = true;
        return;
    }
    m_portal.setProcessEnvironment(m_bus.environment());
    m_portal.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), {kind, QString::fromLatin1(desktop)});
    m_ready = m_portal.waitForReadyRead(10000) && m_portal.readLine().trimmed() == "ready";
}

FakePortalPeer::~FakePortalPeer() {
    if (m_portal.state() != QProcess::NotRunning) {
        m_portal.closeWriteChannel();
        if (!m_portal.waitForFinished(5000))
            m_portal.kill();
    }
    QDBusConnection::disconnectFromBus(m_connection->name());
}

void FakePortalPeer::tell(const QByteArray& line) {
    m_portal.write(line + '\n');
    TestSupport::waitUntil([&] {
        m_said += m_portal.readAll();
        return m_said.contains("sent");
    });
    m_said.replace("sent\n", "");
}

QByteArray FakePortalPeer::said() {
    if (m_portal.state() != QProcess::NotRunning)
        m_said += m_portal.readAll();
    return m_said;
}

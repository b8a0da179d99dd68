/*
 * Plays the peer of a desktop portal: it starts a helper process of a given kind on a bus of its
 * own, opens a D-Bus connection to that bus, and talks with the helper over its standard input and
 * output. tell writes one line and waits for the helper's "sent", and said collects everything
 * else the helper writes. When the peer is activatable, a service file lets the bus start the
 * helper itself, and that instance writes to a file that activatedSaid reads.
 */
#include "FakePortalPeer.h"

#include "TestSupport.h"

#include <QFile>

QStringList FakePortalPeer::serviceFiles(const QTemporaryDir& dir, const QString& kind, const char* desktop) {
    // Started by the bus, the portal has no stdin to follow: what it says goes to a file.
    const QString file = dir.filePath(QStringLiteral("org.freedesktop.portal.Desktop.service"));
    // The activated instance gets the same kind and desktop plus --activated and the log's path,
    // joined by spaces into the Exec line.
    const QStringList command{TestSupport::helperPath(QStringLiteral("platform_test_peer")), kind,
                              QString::fromLatin1(desktop), QStringLiteral("--activated"),
                              dir.filePath(QStringLiteral("activated"))};
    TestSupport::writeFile(file, QStringLiteral("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=%1\n")
                                     .arg(command.join(u' '))
                                     .toUtf8());
    return {file};
}

FakePortalPeer::FakePortalPeer(const QString& kind, const char* desktop, bool activatable)
    : m_kind(kind), m_bus(activatable && desktop ? serviceFiles(m_dir, kind, desktop) : QStringList()) {
    m_connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("%1-%2").arg(kind).arg(++s_count)));
    // Without a desktop no helper is started, and the peer is ready at once.
    if (!desktop) {
        m_ready = true;
        return;
    }
    m_ready = startPortal(desktop);
}

bool FakePortalPeer::startPortal(const char* desktop) {
    m_portal.setProcessEnvironment(m_bus.environment());
    m_portal.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")), {m_kind, QString::fromLatin1(desktop)});
    // Ready means that the helper wrote "ready" as its first line within 10 seconds.
    return m_portal.waitForReadyRead(10000) && m_portal.readLine().trimmed() == "ready";
}

bool FakePortalPeer::restart(const char* desktop) {
    end();
    return startPortal(desktop);
}

void FakePortalPeer::end() {
    // Output already written is kept before the kill, and whatever was left is read after the
    // process finishes.
    said();
    m_portal.kill();
    m_portal.waitForFinished(5000);
    m_said += m_portal.readAll();
}

QByteArray FakePortalPeer::activatedSaid() const {
    QFile log(m_dir.filePath(QStringLiteral("activated")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

FakePortalPeer::~FakePortalPeer() {
    if (m_portal.state() != QProcess::NotRunning) {
        // Closing stdin lets the helper end on its own, and it is killed only if it has not
        // finished after 5 seconds.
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
    // Removing the acknowledgement keeps a later tell from matching an old "sent".
    m_said.replace("sent\n", "");
}

QByteArray FakePortalPeer::said() {
    if (m_portal.state() != QProcess::NotRunning)
        m_said += m_portal.readAll();
    return m_said;
}

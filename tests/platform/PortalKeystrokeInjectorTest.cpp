#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/PortalKeystrokeInjector.h"

#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using TestSupport::waitUntil;

// The injector on a bus of the test's own, with a RemoteDesktop portal of the given kind (or none).
class RemoteDesktop {
public:
    explicit RemoteDesktop(const char* desktop) {
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("remote-desktop-%1").arg(++s_count)));
        if (desktop) {
            m_portal.setProcessEnvironment(m_bus.environment());
            m_portal.start(TestSupport::helperPath(QStringLiteral("platform_test_peer")),
                           {QStringLiteral("remote-desktop"), QString::fromLatin1(desktop)});
            m_ready = m_portal.waitForReadyRead(10000) && m_portal.readLine().trimmed() == "ready";
        } else {
            m_ready = true;
        }
        injector = std::make_unique<PortalKeystrokeInjector>(*m_connection);
    }
    ~RemoteDesktop() {
        injector.reset();
        if (m_portal.state() != QProcess::NotRunning) {
            m_portal.closeWriteChannel();
            if (!m_portal.waitForFinished(5000))
                m_portal.kill();
        }
        QDBusConnection::disconnectFromBus(m_connection->name());
    }
    bool isReady() const { return m_ready && m_connection->isConnected(); }
    // One paste, waited for until the injector says how it went.
    std::optional<bool> paste() {
        std::optional<bool> sent;
        injector->postPasteAsync([&sent](bool result) { sent = result; });
        waitUntil([&] { return sent.has_value(); }, 15000);
        return sent;
    }
    QByteArray said() {
        if (m_portal.state() != QProcess::NotRunning)
            m_said += m_portal.readAll();
        return m_said;
    }

    std::unique_ptr<PortalKeystrokeInjector> injector;

private:
    static inline int s_count = 0;
    PrivateSessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    QProcess m_portal;
    QByteArray m_said;
    bool m_ready = false;
};

constexpr const char* pasteKeys = "key 29 1\nkey 47 1\nkey 47 0\nkey 29 0\n";

TEST(PortalKeystrokeInjectorTest, AGrantedKeyboardSessionTypesControlVAndIsKeptForTheNextPaste) {
    RemoteDesktop desktop("grant");
    ASSERT_TRUE(desktop.isReady());
    EXPECT_FALSE(desktop.injector->postPaste()) << "no session yet";
    ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(pasteKeys); }, 10000)) << desktop.said().constData();
    EXPECT_TRUE(desktop.said().startsWith("called CreateSession\ncalled SelectDevices\ncalled Start\n"))
        << desktop.said().constData();

    ASSERT_EQ(desktop.paste(), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return desktop.said().endsWith(QByteArray(pasteKeys) + pasteKeys); }, 10000))
        << desktop.said().constData();
    EXPECT_EQ(desktop.said().count("called Start"), 1) << "one session for both pastes";
}

TEST(PortalKeystrokeInjectorTest, ARefusedOrMissingPortalSendsNoKeysAndSaysSo) {
    for (const char* kind : {"refuse", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(kind ? kind : "no portal");
        RemoteDesktop desktop(kind);
        ASSERT_TRUE(desktop.isReady());
        EXPECT_EQ(desktop.paste(), std::optional<bool>(false));
        EXPECT_FALSE(desktop.said().contains("key ")) << desktop.said().constData();
        EXPECT_FALSE(desktop.injector->postPaste());
    }
}

}  // namespace

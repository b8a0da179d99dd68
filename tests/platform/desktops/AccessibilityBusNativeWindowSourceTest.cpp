// The accessibility bus's word on the native window in front, where it cannot be had: no bus at
// all, or a registry that never answers. The answer is none, within the source's deadline, and the
// event loop turns meanwhile. (The bus that answers is met under a real compositor with real
// terminals: tests/desktop/MutterTerminalInsertTest.cpp.)
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/desktops/AccessibilityBusNativeWindowSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

using TestSupport::waitUntil;

// The session bus's pointer to the accessibility bus: here the same private bus.
class AccessibilityBusAddress : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    explicit AccessibilityBusAddress(QString address) : m_address(std::move(address)) {}

public Q_SLOTS:
    Q_SCRIPTABLE QString GetAddress() { return m_address; }

private:
    QString m_address;
};

// A registry that takes every question and answers none (a hung desktop).
class SilentRegistry : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.atspi.Accessible")

public:
    int asked = 0;

public Q_SLOTS:
    Q_SCRIPTABLE void GetChildren() {
        ++asked;
        setDelayedReply(true);
    }
};

TEST(AccessibilityBusNativeWindowSourceTest, WithoutAnAnsweringBusTheWindowIsUnknownInTime) {
    const struct {
        const char* name;
        bool busOffered;
    } cases[] = {
        {"no accessibility bus", false},
        {"a registry that never answers", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus bus;
        ASSERT_TRUE(bus.isRunning());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QString::fromLatin1(c.name));
        ASSERT_TRUE(connection.isConnected());
        AccessibilityBusAddress address(bus.address());
        SilentRegistry registry;
        if (c.busOffered) {
            ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/a11y/bus"), &address,
                                                  QDBusConnection::ExportScriptableSlots));
            ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/a11y/atspi/accessible/root"), &registry,
                                                  QDBusConnection::ExportScriptableSlots));
            ASSERT_TRUE(connection.registerService(QStringLiteral("org.a11y.Bus")));
            ASSERT_TRUE(connection.registerService(QStringLiteral("org.a11y.atspi.Registry")));
        }
        {
            AccessibilityBusNativeWindowSource source(connection);
            // The event loop is never held: a timer of short period keeps firing.
            int ticks = 0;
            QTimer ticker;
            ticker.setInterval(20);
            QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start();
            QElapsedTimer since;
            since.start();
            std::optional<std::optional<NativeWindow>> answer;
            source.queryActiveWindow([&](const std::optional<NativeWindow>& window) { answer = window; });
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << "never answered";
            EXPECT_FALSE(answer->has_value());
            EXPECT_LE(since.elapsed(), AccessibilityBusNativeWindowSource::answerTimeoutMs + 1000);
            EXPECT_GE(ticks, since.elapsed() / 20 / 4) << "the event loop was held for long";
            if (c.busOffered) {
                EXPECT_GE(registry.asked, 1) << "the registry was never asked";
            }
        }
        QDBusConnection::disconnectFromBus(QString::fromLatin1(c.name));
    }
}

}  // namespace

#include "AccessibilityBusNativeWindowSourceTest.moc"

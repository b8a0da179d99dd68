// The accessibility bus's word on the native window in front: where it cannot be had (no bus at
// all, a registry that never answers) the answer is none, within the source's deadline, and the
// event loop turns meanwhile; on a real registry, applications whose windows claim ACTIVE late,
// several at once or answer slowly get the window in front or none, never a wrong one, in time.
// (Real terminals under a real compositor: tests/desktop/MutterTerminalInsertTest.cpp.)
#include "AtSpiTestPeer.h"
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
        // The session bus's pointer to the accessibility bus: here the same private bus.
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

// The tracker waits 2 s for the hot key's answer before Insert gives up on it; the source's own
// deadline (1.5 s) keeps it inside that, with room for a loaded machine.
constexpr qint64 kWholeAnswerBoundMs = 2500;

TEST(AccessibilityBusNativeWindowSourceTest, OnARealRegistryTheWindowInFrontIsTheOneLeftActiveOrNoneInTime) {
    const struct {
        const char* name;
        bool activeAtFirst[2];
        // One window's ACTIVE changes this long after the question (none when negative).
        int changeAfterMs;
        int changedWindow;
        bool changedTo;
        int answerDelayMs;
        // The application whose window is the answer; none when -1.
        int expected;
    } cases[] = {
        // A window given the focus back says so a little later.
        {"a window marked ACTIVE 200 ms after the question", {false, false}, 200, 0, true, 0, 0},
        // Which of them has the keyboard is not known: nothing may be typed.
        {"two windows claiming ACTIVE throughout", {true, true}, -1, 0, false, 0, -1},
        // The focus moving between them: the one that kept it is in front.
        {"two windows claiming ACTIVE until one lets go 200 ms after", {true, true}, 200, 1, false, 0, 0},
        // Each answer within the per-call limit, the whole well past it: none, by the deadline.
        {"applications answering each question 1.2 s late", {true, false}, -1, 0, false, 1200, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtSpiTestBus bus;
        ASSERT_TRUE(bus.isRunning()) << "no accessibility bus with its registry";
        AtSpiTestApplication terminal(bus, QStringLiteral("test-terminal"), 1);
        AtSpiTestApplication editor(bus, QStringLiteral("test-editor"), 1);
        ASSERT_TRUE(terminal.isRegistered());
        ASSERT_TRUE(editor.isRegistered());
        AtSpiTestApplication* applications[] = {&terminal, &editor};
        for (int i = 0; i < 2; ++i) {
            applications[i]->setActive(0, c.activeAtFirst[i]);
            applications[i]->setAnswerDelay(c.answerDelayMs);
        }
        AccessibilityBusNativeWindowSource source(bus.sessionBus());
        QTimer change;
        change.setSingleShot(true);
        QObject::connect(&change, &QTimer::timeout, [&] { applications[c.changedWindow]->setActive(0, c.changedTo); });
        QElapsedTimer since;
        std::optional<std::optional<NativeWindow>> answer;
        since.start();
        source.queryActiveWindow([&](const std::optional<NativeWindow>& window) { answer = window; });
        if (c.changeAfterMs >= 0)
            change.start(c.changeAfterMs);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << "never answered";
        const qint64 elapsed = since.elapsed();
        if (c.expected < 0) {
            EXPECT_FALSE(answer->has_value()) << "answered " << qPrintable((*answer)->applicationClass);
        } else {
            ASSERT_TRUE(answer->has_value()) << "no window named";
            EXPECT_EQ((*answer)->id, applications[c.expected]->windowId(0));
            EXPECT_EQ((*answer)->applicationClass, c.expected == 0 ? u"test-terminal" : u"test-editor");
        }
        EXPECT_LE(elapsed, kWholeAnswerBoundMs) << "the whole answer took too long";
    }
}

}  // namespace

#include "AccessibilityBusNativeWindowSourceTest.moc"

// The accessibility bus's word on the native window in front: where it cannot be had (no bus at
// all, a registry that never answers) the answer is none, within the source's deadline, and the
// event loop turns meanwhile; on a real registry, applications whose windows claim ACTIVE late,
// several at once or answer slowly get the window in front or none, never a wrong one, in time.
// (Real terminals under a real compositor: tests/desktop/MutterTerminalInsertTest.cpp.)
#include "AtSpiTestPeer.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/desktops/AccessibilityBusNativeWindowSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

// A bus that takes connections and never says a word (a daemon that hangs): the socket the session
// bus names as the accessibility bus's address.
class SilentBus {
public:
    SilentBus() {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(m_dir.filePath(QStringLiteral("bus")));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            // Each taken and left waiting, owned by the server.
            while (m_server.nextPendingConnection())
                ++m_connections;
        });
    }
    bool isListening() const { return m_server.isListening(); }
    QString address() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }
    int connections() const { return m_connections; }

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
    int m_connections = 0;
};

// An accessibility bus that takes the source's connection and never greets it: the question is
// answered with none in time, and nothing of the source's waits on that bus after it has gone. A
// connection to the bus left waiting for its greeting held Qt's own D-Bus thread for good, so that
// every later D-Bus connection of the application (the hot key's portal session made again, on the
// GUI thread) waited with it, and so did a process's exit.
TEST(AccessibilityBusNativeWindowSourceTest, AnAccessibilityBusThatNeverGreetsHoldsNothingOnceTheSourceIsGone) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    SilentBus silent;
    ASSERT_TRUE(silent.isListening());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("silent-a11y"));
    ASSERT_TRUE(connection.isConnected());
    AccessibilityBusAddress address(silent.address());
    ASSERT_TRUE(
        connection.registerObject(QStringLiteral("/org/a11y/bus"), &address, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.a11y.Bus")));
    {
        AccessibilityBusNativeWindowSource source(connection);
        std::optional<std::optional<NativeWindow>> answer;
        QElapsedTimer since;
        since.start();
        source.queryActiveWindow([&](const std::optional<NativeWindow>& window) { answer = window; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << "never answered";
        EXPECT_FALSE(answer->has_value());
        EXPECT_LE(since.elapsed(), AccessibilityBusNativeWindowSource::answerTimeoutMs + 1000);
        EXPECT_GE(silent.connections(), 1) << "the accessibility bus was never tried";
    }
    QElapsedTimer since;
    since.start();
    // A connection left waiting for the greeting waits for good (libdbus has no limit before the
    // greeting), and so would this one: the process ends, saying so.
    TestSupport::HangGuard guard(20);
    guard.note("connecting to the session bus once the source that met a silent accessibility bus was gone");
    const QDBusConnection after = QDBusConnection::connectToBus(bus.address(), QStringLiteral("after-silent-a11y"));
    EXPECT_TRUE(after.isConnected());
    EXPECT_LT(since.elapsed(), 2000) << "a new D-Bus connection waited for the silent accessibility bus";
    QDBusConnection::disconnectFromBus(QStringLiteral("after-silent-a11y"));
    QDBusConnection::disconnectFromBus(QStringLiteral("silent-a11y"));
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
        // The second application's name.
        const char* secondName = "test-editor";
    } cases[] = {
        // A window given the focus back says so a little later.
        {"a window marked ACTIVE 200 ms after the question", {false, false}, 200, 0, true, 0, 0},
        // Which of them has the keyboard is not known: nothing may be typed.
        {"two windows claiming ACTIVE throughout", {true, true}, -1, 0, false, 0, -1},
        // The focus moving between them: the one that kept it is in front.
        {"two windows claiming ACTIVE until one lets go 200 ms after", {true, true}, 200, 1, false, 0, 0},
        // Each answer within the per-call limit, the whole well past it: none, by the deadline.
        {"applications answering each question 1.2 s late", {true, false}, -1, 0, false, 1200, -1},
        // GNOME 48 draws X11 windows' frames in a client of its own, whose frame is marked ACTIVE
        // while the X11 window has the keyboard: never the native window in front.
        {"mutter's frames of X11 windows marked ACTIVE beside the terminal",
         {true, true},
         -1,
         0,
         false,
         0,
         0,
         "mutter-x11-frames"},
        {"mutter's frames of X11 windows alone marked ACTIVE", {false, true}, -1, 0, false, 0, -1, "mutter-x11-frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtSpiTestBus bus;
        ASSERT_TRUE(bus.isRunning()) << "no accessibility bus with its registry";
        AtSpiTestApplication terminal(bus, QStringLiteral("test-terminal"), 1);
        AtSpiTestApplication editor(bus, QString::fromLatin1(c.secondName), 1);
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

// The windows' own word as the focus moves is followed, so that at a hot key the window in front
// before it is known without asking the bus then, when the panel may already have the keyboard and
// the window no longer claims it. A window that lets go with none telling it took over leaves the
// one in front unknown (a window that does not speak the bus has it): nothing may be typed.
TEST(AccessibilityBusNativeWindowSourceTest, TheWindowLastToldActiveIsKnownAtTheKeyWithoutAskingTheBus) {
    enum Application { terminal, editor, none = -1 };
    struct Step {
        Application application;
        bool active;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        Application expected;
        // The editor's name.
        const char* editorName = "test-editor";
    } cases[] = {
        {"from the editor to the terminal", {{editor, true}, {editor, false}, {terminal, true}}, terminal},
        {"the terminal's word before the editor lets go",
         {{editor, true}, {terminal, true}, {editor, false}},
         terminal},
        {"back to the editor", {{editor, true}, {terminal, true}, {terminal, false}, {editor, true}}, editor},
        {"from the terminal to a window that does not speak the bus", {{terminal, true}, {terminal, false}}, none},
        // GNOME 48: an X11 window took the keyboard, and mutter's client that draws its frame says so.
        {"from the terminal to an X11 window framed by mutter's frames client",
         {{terminal, true}, {terminal, false}, {editor, true}},
         none,
         "mutter-x11-frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtSpiTestBus bus;
        ASSERT_TRUE(bus.isRunning()) << "no accessibility bus with its registry";
        AtSpiTestApplication terminalApplication(bus, QStringLiteral("test-terminal"), 1);
        AtSpiTestApplication editorApplication(bus, QString::fromLatin1(c.editorName), 1);
        ASSERT_TRUE(terminalApplication.isRegistered());
        ASSERT_TRUE(editorApplication.isRegistered());
        AtSpiTestApplication* applications[] = {&terminalApplication, &editorApplication};
        AccessibilityBusNativeWindowSource source(bus.sessionBus());
        // The toolkits send their word only once the source has asked the registry for it.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const QString& event : AccessibilityBusNativeWindowSource::followedEvents())
                    if (!editorApplication.isListenedTo(event))
                        return false;
                return true;
            },
            10000))
            << "the source asked the registry for no window events";
        const auto front = [&]() -> std::optional<NativeWindow> {
            const std::vector<NativeWindow> recent = source.recentlyActive();
            return recent.empty() ? std::nullopt : std::optional(recent.back());
        };
        for (const Step& step : c.steps) {
            applications[step.application]->tellActive(0, step.active);
            // Each window taking the keyboard is seen before the next step, as a user's moves are.
            if (step.active && !(step.application == editor && c.expected == none)) {
                ASSERT_TRUE(waitUntil(
                    [&] { return front() && front()->id == applications[step.application]->windowId(0); }, 10000))
                    << "the window told active is not the one in front";
            }
        }
        if (c.expected == none && QLatin1String(c.editorName) == u"mutter-x11-frames") {
            // The terminal lets go, and the frame's word comes and is learned within moments; the
            // frame never comes to front.
            EXPECT_TRUE(waitUntil([&] { return !front(); }, 10000));
            EXPECT_FALSE(waitUntil([&] { return front().has_value(); }, 1500))
                << "named " << qPrintable(front().value_or(NativeWindow{}).applicationClass);
            continue;
        }
        if (c.expected == none) {
            EXPECT_TRUE(waitUntil([&] { return !front(); }, 10000))
                << "named " << qPrintable(front().value_or(NativeWindow{}).applicationClass);
            continue;
        }
        // Asked at the key: the bus is not asked, so the applications' answers no longer matter.
        for (AtSpiTestApplication* application : applications)
            application->setAnswerDelay(60000);
        const std::optional<NativeWindow> atTheKey = front();
        ASSERT_TRUE(atTheKey.has_value());
        EXPECT_EQ(atTheKey->id, applications[c.expected]->windowId(0));
        EXPECT_EQ(atTheKey->applicationClass, c.expected == terminal ? u"test-terminal" : u"test-editor");
        EXPECT_EQ(atTheKey->processId, QCoreApplication::applicationPid());
    }
}

}  // namespace

#include "AccessibilityBusNativeWindowSourceTest.moc"

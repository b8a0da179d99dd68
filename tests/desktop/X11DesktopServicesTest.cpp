// The X11 desktop services against the real display that the test command starts (Xvfb with
// openbox), with a second X client driven through XTest.
#include "BareXDisplay.h"
#include "DesktopTestSupport.h"
#include "TestSupport.h"
#include "X11PeerClientProcess.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "config/OperationSettingsStore.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/NoLoginItem.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11GlobalHotKeyService.h"
#include "platform/x11/X11GlobalInputMonitor.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/x11/X11Pasteboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using DesktopTestSupport::spin;
using DesktopTestSupport::waitUntil;

namespace {

qint64 frontProcess(const ActiveWindowSource& windows) {
    const std::optional<ActiveWindow> window = windows.activeWindow();
    return window ? window->processId : 0;
}

// Brings the peer's window to front through the window manager (or the focus without one).
bool activate(ActiveWindowSource& windows, const X11PeerClientProcess& peer) {
    return waitUntil(
        [&] {
            if (frontProcess(windows) == peer.processId())
                return true;
            windows.activateWindow(peer.windowId());
            spin(50);
            return frontProcess(windows) == peer.processId();
        },
        10000);
}

// Whether the peer reports the line within the time, running this process's event loop
// meanwhile (the peer may be asking this process for the clipboard).
bool peerSays(X11PeerClientProcess& peer, const QString& line, int timeoutMs = 10000) {
    QStringList seen;
    return waitUntil(
        [&] {
            seen += peer.takeLines();
            return seen.contains(line);
        },
        timeoutMs);
}

class X11DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xtest.isOpen()) << "needs an X display (run through scripts/test.sh)";
        ASSERT_TRUE(windows.hasWindowManager()) << "needs an EWMH window manager (openbox)";
    }

    XTestDriver xtest;
    X11ActiveWindowSource windows;
};

TEST_F(X11DesktopServicesTest, HotKeyFiresOncePerPressAndFollowsTheSetting) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    NoLoginItem loginItem;
    OperationSettingsStore store(settings, loginItem);
    store.selectHotKeyPreset(HotKeyPreset::controlCommandZ);  // Control+Super+Z

    X11GlobalHotKeyService service;
    int presses = 0;
    GlobalHotKeyRegistration registration(service, store, [&] { ++presses; });
    ASSERT_TRUE(registration.manager()->isRegistered());
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+super+z")));
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    spin(200);
    EXPECT_EQ(presses, 1);

    store.setCustomHotKey(HotKeySetting{40, HotKeySetting::command | HotKeySetting::shift});  // Super+Shift+K
    ASSERT_TRUE(registration.manager()->isRegistered());
    xtest.key(QStringLiteral("ctrl+super+z"));
    spin(300);
    EXPECT_EQ(presses, 1);
    xtest.key(QStringLiteral("super+shift+k"));
    ASSERT_TRUE(waitUntil([&] { return presses == 2; }));
    xtest.key(QStringLiteral("super+shift+k"));
    ASSERT_TRUE(waitUntil([&] { return presses == 3; }));
}

// The hot key's chord held with the keyboard's repeat on: the server repeats the key as a release
// and a press of one time, which are neither a new press nor the key's release. One press is told,
// and one release once the key is up.
TEST_F(X11DesktopServicesTest, AHeldHotKeyIsOnePressAndOneReleaseHoweverItRepeats) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    NoLoginItem loginItem;
    OperationSettingsStore store(settings, loginItem);
    store.selectHotKeyPreset(HotKeyPreset::controlCommandZ);

    X11GlobalHotKeyService service;
    EXPECT_TRUE(service.tellsReleases());
    int presses = 0;
    int releases = 0;
    GlobalHotKeyRegistration registration(service, store, [&] { ++presses; });
    QObject::connect(&service, &GlobalHotKeyService::hotKeyReleased, [&] { ++releases; });
    ASSERT_TRUE(registration.manager()->isRegistered());
    ASSERT_TRUE(xtest.repeatKeys(200, 30));
    ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), 1000));
    ASSERT_TRUE(waitUntil([&] { return releases > 0; })) << "the release was never told";
    spin(200);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(X11DesktopServicesTest, KeyHeldByAnotherClientFailsWithTheLogLine) {
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    peer.send(QStringLiteral("grab k 65"));  // Super (Mod4 0x40) + Shift (0x1)
    ASSERT_EQ(peer.waitForLine(QStringLiteral("grab")), QStringLiteral("grabbed"));

    X11GlobalHotKeyService service;
    DesktopTestSupport::LogCapture log;
    int presses = 0;
    HotKeyManager manager(service, 40, HotKeyManager::Modifier(HotKeySetting::command | HotKeySetting::shift),
                          [&] { ++presses; });
    manager.install();
    manager.registerHotKey();
    EXPECT_FALSE(manager.isRegistered());
    EXPECT_TRUE(log.lines().join('\n').contains(
        QStringLiteral("HotKey RegisterEventHotKey failed: 10, keyCode=40, modifiers=768")));
    xtest.key(QStringLiteral("super+shift+k"));
    spin(200);
    EXPECT_EQ(presses, 0);
    manager.unregister();
}

class X11ClipboardTest : public X11DesktopServicesTest {
protected:
    void SetUp() override {
        X11DesktopServicesTest::SetUp();
        ASSERT_TRUE(input.isAvailable());
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(activate(windows, peer));
    }

    X11PeerClientProcess peer;
    X11Pasteboard pasteboard;
    X11GlobalInputMonitor input;
    X11KeystrokeInjector keystrokes;
    ClipboardSelectionMonitor monitor{pasteboard, input, windows};
    QStringList captured;
};

TEST_F(X11ClipboardTest, CopyInOtherClientIsCapturedOnceAndTrimmed) {
    ASSERT_TRUE(peer.command(QStringLiteral("text   hello from peer  ")));
    monitor.start([this](const QString& text) { captured.append(text); });
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return !captured.isEmpty(); }));
    EXPECT_EQ(captured, QStringList{QStringLiteral("hello from peer")});

    // A later copy without a gesture is outside any intent window.
    ASSERT_TRUE(peer.command(QStringLiteral("copy outside the window")));
    spin(1000);
    EXPECT_EQ(captured.size(), 1);
    monitor.stop();
}

// A mouse copy, as a context menu's "Copy" makes one: a click whose release comes at once, inside
// the application's grab of the pointer, then the application puts the text on the clipboard a
// moment later. A release in another application opens a one-second window; one in this
// application's own window opens none, even while the other application stays in front.
TEST_F(X11ClipboardTest, MouseReleaseInAnotherApplicationOpensTheOneSecondWindow) {
    X11WindowInspector inspector;
    const QRect peerFrame = inspector.geometry(peer.windowId());
    ASSERT_TRUE(peerFrame.isValid());
    // A window of this process that never takes the focus, well away from the peer's.
    QWidget own(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus);
    const int ownY = peerFrame.bottom() + 300 < 1000 ? peerFrame.bottom() + 100 : peerFrame.top() - 300;
    own.setGeometry(peerFrame.left(), ownY, 300, 150);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    ASSERT_TRUE(waitUntil([&] { return inspector.geometry(own.winId()).contains(own.geometry().center()); }));

    const struct {
        const char* name;
        bool inOwnWindow;
        int copyAfterMs;
        bool captured;
    } cases[] = {
        {"release in the peer, copy 200 ms later", false, 200, true},
        {"release in the peer, copy 1200 ms later", false, 1200, false},
        {"release in our own window, copy 200 ms later", true, 200, false},
    };
    monitor.start([this](const QString& text) { captured.append(text); });
    QSignalSpy releases(&input, &GlobalInputMonitor::mouseReleased);
    for (const auto& c : cases) {
        captured.clear();
        ASSERT_TRUE(activate(windows, peer)) << c.name;
        // The release comes while the peer holds the pointer, as an application does while its
        // own button is down or its context menu is open.
        peer.send(QStringLiteral("grab-pointer"));
        ASSERT_EQ(peer.waitForLine(QStringLiteral("pointer-grab")), QStringLiteral("pointer-grabbed")) << c.name;
        const int before = int(releases.count());
        xtest.click(c.inOwnWindow ? own.geometry().center() : peerFrame.center());
        ASSERT_TRUE(waitUntil([&] { return releases.count() > before; }, 5000))
            << c.name << ": the release never reached the input monitor";
        ASSERT_TRUE(peer.command(QStringLiteral("ungrab-pointer"))) << c.name;
        ASSERT_EQ(frontProcess(windows), peer.processId()) << c.name << ": the peer is in front at the release";
        ASSERT_TRUE(peer.command(QStringLiteral("copy-after %1 %2").arg(c.copyAfterMs).arg(QLatin1String(c.name))));
        ASSERT_EQ(peer.waitForLine(QStringLiteral("copied")), QStringLiteral("copied")) << c.name;
        EXPECT_EQ(waitUntil([&] { return !captured.isEmpty(); }, c.captured ? 5000 : 1000), c.captured) << c.name;
        if (c.captured) {
            EXPECT_EQ(captured, QStringList{QLatin1String(c.name)});
        }
    }
    monitor.stop();
}

TEST_F(X11ClipboardTest, OwnWritesAreNeverCapturedEvenInsideTheWindow) {
    // A window that a loaded machine cannot outrun: it must still be open for the copy at the end.
    ClipboardSelectionMonitor::Timing timing;
    timing.keyboardIntentWindow = std::chrono::seconds(30);
    ClipboardSelectionMonitor patient{pasteboard, input, windows, timing};
    ASSERT_TRUE(peer.command(QStringLiteral("plain nothing selected")));
    patient.start([this](const QString& text) { captured.append(text); });
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));  // opens the window; the peer copies nothing
    ASSERT_TRUE(waitUntil([&] { return patient.isCaptureIntentActive(); }));
    patient.copyToPasteboard(QStringLiteral("  ours  "));
    spin(500);  // a poll or more sees the own write
    EXPECT_TRUE(captured.isEmpty());
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("  ours"));

    // The window is still open for the user's own copy.
    ASSERT_TRUE(peer.command(QStringLiteral("copy theirs")));
    ASSERT_TRUE(waitUntil([&] { return !captured.isEmpty(); }));
    EXPECT_EQ(captured, QStringList{QStringLiteral("theirs")});
    patient.stop();
}

// The pasteboard of the desktop, noting how often a 1 ms timer on the GUI thread had fired when
// the monitor saw the clipboard change.
class TickCountingPasteboard : public X11Pasteboard {
public:
    explicit TickCountingPasteboard(const int& ticks) : m_ticks(ticks) {}
    qint64 changeCount() override {
        const qint64 count = X11Pasteboard::changeCount();
        if (count != m_count) {
            m_count = count;
            ticksAtChange = m_ticks;
            sinceChange.start();
        }
        return count;
    }
    int ticksAtChange = -1;
    QElapsedTimer sinceChange;

private:
    const int& m_ticks;
    qint64 m_count = -1;
};

// A copy of 4 MiB in another application, which hands it over in pieces: it arrives whole, and
// the GUI thread's event loop keeps running while it is transferred.
TEST_F(X11ClipboardTest, ALargeCopyArrivesWholeWhileTheEventLoopRuns) {
    int ticks = 0;
    TickCountingPasteboard counting(ticks);
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (sinceTick.isValid())
            longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
        sinceTick.start();
    });
    ClipboardSelectionMonitor::Timing timing;
    timing.keyboardIntentWindow = std::chrono::seconds(60);  // a loaded machine cannot outrun it
    ClipboardSelectionMonitor patient{counting, input, windows, timing};
    int ticksAtCapture = -1;
    qint64 transferMs = 0;
    patient.start([&](const QString& text) {
        captured.append(text);
        ticksAtCapture = ticks;
        transferMs = counting.sinceChange.elapsed();
        longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
    });
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(waitUntil([&] { return patient.isCaptureIntentActive(); }));

    const QString line = QString(127, u'x');
    constexpr int lines = 4 * 1024 * 1024 / 128;
    ticker.start();
    ASSERT_TRUE(peer.command(QStringLiteral("copy-lines %1 %2").arg(lines).arg(line)));
    longestGapMs = 0;
    ASSERT_TRUE(waitUntil([&] { return !captured.isEmpty(); }, 60000));
    ticker.stop();
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured.front().size(), qsizetype(lines) * 128 - 1);
    EXPECT_EQ(captured.front(), (line + u'\n').repeated(lines).trimmed());
    ASSERT_GE(counting.ticksAtChange, 0);
    EXPECT_GT(ticksAtCapture, counting.ticksAtChange) << "the event loop stood still while the copy was read";
    std::printf(
        "a 4 MiB copy: read in %lld ms after the change was seen; the GUI thread's longest hold meanwhile %lld "
        "ms\n",
        static_cast<long long>(transferMs), static_cast<long long>(longestGapMs));
    patient.stop();
}

TEST_F(X11ClipboardTest, WriteBackPastesIntoTheTargetAndRefusesAnyOtherWindow) {
    ASSERT_TRUE(peer.command(QStringLiteral("plain ")));
    FrontmostApplicationTracker tracker(windows, keystrokes, monitor,
                                        {QCoreApplication::applicationPid(), QStringLiteral("zumvel-desktop-tests")});
    tracker.installFrontmostApplicationTracking();
    ASSERT_EQ(tracker.backfillTargetProcessIdentifier(), peer.processId());

    std::optional<Expected<void, WriteBackError>> result;
    tracker.pasteIntoApplication(peer.processId(), QStringLiteral("written back\n"),
                                 [&](const auto& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->hasValue());
    EXPECT_TRUE(peerSays(peer, QStringLiteral("changed written back")));

    // Another process in front: nothing is typed anywhere.
    X11PeerClientProcess other;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(other.command(QStringLiteral("plain ")));
    ASSERT_TRUE(activate(windows, other));
    const auto refused = tracker.postPasteKeystroke(peer.processId());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().message, QStringLiteral("未找到可回填的外部区域"));
    EXPECT_FALSE(peerSays(other, QStringLiteral("changed written back"), 500));
}

TEST(X11ActiveWindowFallbackTest, WithoutWindowManagerTheFocusedTopLevelWindowIsActive) {
    BareXDisplay display;
    ASSERT_FALSE(display.name().isEmpty());
    X11ActiveWindowSource windows(display.name());
    EXPECT_FALSE(windows.hasWindowManager());
    X11PeerClientProcess first;
    X11PeerClientProcess second;
    ASSERT_TRUE(first.start(display.name()));
    ASSERT_TRUE(second.start(display.name()));

    ASSERT_TRUE(activate(windows, first));
    EXPECT_EQ(windows.activeWindow()->windowId, first.windowId());
    EXPECT_EQ(windows.activeWindow()->applicationClass, QStringLiteral("x11peer"));

    QSignalSpy changed(&windows, &ActiveWindowSource::activeWindowChanged);
    ASSERT_TRUE(activate(windows, second));
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(changed.last().first().value<std::optional<ActiveWindow>>()->processId, second.processId());
}

// What GNOME's compositor does on its X server while a native Wayland window is in front: the X
// focus is on a window of its own that it does not manage (override-redirect), and with its
// window manager part up it names that window active. No X11 application is in front then, and
// Insert must not take that window for one; an application's window in front is still seen.
class CompositorWindows {
public:
    explicit CompositorWindows(const QByteArray& displayName) : m_display(XOpenDisplay(displayName.constData())) {}
    ~CompositorWindows() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    // Claims the display as a window manager does (_NET_SUPPORTING_WM_CHECK on the root window
    // and on the check window itself).
    void claimWindowManager() {
        const Window check = XCreateSimpleWindow(m_display, root(), -100, -100, 1, 1, 0, 0, 0);
        setWindowProperty(check, "_NET_SUPPORTING_WM_CHECK", check);
        setWindowProperty(root(), "_NET_SUPPORTING_WM_CHECK", check);
    }
    // A mapped override-redirect window, as the compositor keeps the X focus on.
    Window focusHolder() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(m_display, root(), -100, -100, 1, 1, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }
    void focus(Window window, bool named) {
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        if (named)
            setWindowProperty(root(), "_NET_ACTIVE_WINDOW", window);
        XSync(m_display, False);
    }

private:
    Window root() const { return DefaultRootWindow(m_display); }
    void setWindowProperty(Window window, const char* name, Window value) {
        const unsigned long item = value;
        XChangeProperty(m_display, window, XInternAtom(m_display, name, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&item), 1);
        XSync(m_display, False);
    }

    Display* m_display;
};

TEST(X11ActiveWindowCompositorTest, TheCompositorsOwnFocusWindowIsNoApplicationInFront) {
    for (const bool windowManager : {true, false}) {
        SCOPED_TRACE(windowManager ? "its window manager names the window" : "only the X focus is on it");
        BareXDisplay display;
        ASSERT_FALSE(display.name().isEmpty());
        CompositorWindows compositor(display.name());
        ASSERT_TRUE(compositor.isOpen());
        if (windowManager)
            compositor.claimWindowManager();
        X11PeerClientProcess application;
        ASSERT_TRUE(application.start(display.name()));
        X11ActiveWindowSource windows(display.name());
        ASSERT_EQ(windows.hasWindowManager(), windowManager);

        compositor.focus(application.windowId(), windowManager);
        ASSERT_TRUE(waitUntil([&] { return frontProcess(windows) == application.processId(); }))
            << "the application's window in front is not seen";
        compositor.focus(compositor.focusHolder(), windowManager);
        EXPECT_TRUE(waitUntil([&] { return !windows.activeWindow().has_value(); }))
            << "window " << windows.activeWindow()->windowId << " of process " << windows.activeWindow()->processId
            << " is taken for an application's window in front";
    }
}

// A window manager names a window of its own, which is none of its clients, as the active one
// (mutter 48 while a native Wayland window has the focus): no X11 window is in front then. Stood in
// for by setting its root properties on a display of the test's own.
TEST(X11ActiveWindowFallbackTest, AnActiveWindowThatIsNoClientIsNoWindowInFront) {
    BareXDisplay display;
    ASSERT_FALSE(display.name().isEmpty());
    Display* x = XOpenDisplay(display.name().constData());
    ASSERT_TRUE(x);
    const Window root = DefaultRootWindow(x);
    const auto window = [&] { return XCreateSimpleWindow(x, root, 0, 0, 10, 10, 0, 0, 0); };
    const auto name = [&](Window on, const char* property, std::vector<Window> windows) {
        XChangeProperty(x, on, XInternAtom(x, property, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(windows.data()), int(windows.size()));
        XFlush(x);
    };
    const Window check = window();
    name(check, "_NET_SUPPORTING_WM_CHECK", {check});
    name(root, "_NET_SUPPORTING_WM_CHECK", {check});
    const Window client = window();
    const Window own = window();
    name(root, "_NET_CLIENT_LIST", {client});
    name(root, "_NET_ACTIVE_WINDOW", {client});
    X11ActiveWindowSource windows(display.name());
    ASSERT_TRUE(windows.hasWindowManager());
    ASSERT_TRUE(windows.activeWindow());
    EXPECT_EQ(windows.activeWindow()->windowId, client);

    QSignalSpy changed(&windows, &ActiveWindowSource::activeWindowChanged);
    name(root, "_NET_ACTIVE_WINDOW", {own});
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
    EXPECT_FALSE(changed.last().first().value<std::optional<ActiveWindow>>());
    EXPECT_FALSE(windows.activeWindow());
    XCloseDisplay(x);
}

// Another client's window that goes while it is looked at is passed over: the look answers that it
// is no window of the class, and the X error it brings ends nothing (a watch for an application's
// window, as the start benchmark keeps, once ended the process on it). On a display of the test's own.
TEST(X11DisplayTest, AWindowGoneWhileItIsLookedAtIsPassedOver) {
    BareXDisplay server;
    ASSERT_FALSE(server.name().isEmpty());
    Display* other = XOpenDisplay(server.name().constData());
    ASSERT_TRUE(other);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    char name[] = "probe";
    char windowClass[] = "Probe";
    XClassHint hint{name, windowClass};
    XSetClassHint(other, window, &hint);
    XMapWindow(other, window);
    XSync(other, False);

    X11Display display(server.name());
    ASSERT_TRUE(display.isOpen());
    EXPECT_TRUE(display.isViewableWindowOfClass(window, "probe"));
    EXPECT_TRUE(display.hasViewableWindowOfClass("probe"));
    EXPECT_TRUE(display.hasViewableWindowOfClass("PROBE"));
    EXPECT_FALSE(display.hasViewableWindowOfClass("other"));

    XDestroyWindow(other, window);
    XSync(other, False);
    EXPECT_FALSE(display.isViewableWindowOfClass(window, "probe"));
    EXPECT_FALSE(display.hasViewableWindowOfClass("probe"));
    // The connection goes on answering.
    EXPECT_EQ(display.trapErrors([] {}), 0);
    XCloseDisplay(other);
}

// A window of the test's own on a display without a window manager, with the keyboard's focus:
// what it reads of the keys that come, each read with the core map as the server has it as the key
// comes, in the group the key event carries, as toolkits read a key.
class KeyReader {
public:
    explicit KeyReader(const QByteArray& displayName) : m_x(XOpenDisplay(displayName.constData())) {
        if (!m_x)
            return;
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(m_x, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_x, m_window);
        XSync(m_x, False);
        XSetInputFocus(m_x, m_window, RevertToParent, CurrentTime);
        XSync(m_x, False);
    }
    ~KeyReader() {
        if (m_x)
            XCloseDisplay(m_x);
    }
    bool isOpen() const { return m_x; }
    // The symbols of the keys pressed since the last call, each as "v" or "Control_L".
    QStringList pressed() {
        QStringList names;
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type != KeyPress)
                continue;
            XkbDescPtr map = XkbGetMap(m_x, XkbKeySymsMask, XkbUseCoreKbd);
            const int code = event.xkey.keycode;
            const int groups = map ? XkbKeyNumGroups(map, code) : 0;
            const int group = groups > 0 ? XkbGroupForCoreState(event.xkey.state) % groups : 0;
            const KeySym symbol = groups > 0 ? XkbKeySymEntry(map, code, 0, group) : NoSymbol;
            const char* name = XKeysymToString(symbol);
            names << QString::fromLatin1(name ? name : "NoSymbol");
            if (map)
                XkbFreeKeyboard(map, 0, True);
        }
        return names;
    }

private:
    Display* m_x = nullptr;
    Window m_window = 0;
};

// Where V is on the core map of the display as it is now, a key code for each group that has it
// ("55 in group 0"), as xmodmap shows the keyboard to a user.
QStringList keysOfV(Display* x) {
    QStringList places;
    XkbDescPtr map = XkbGetMap(x, XkbKeySymsMask, XkbUseCoreKbd);
    if (!map)
        return places;
    for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
        for (int group = 0; group < XkbKeyNumGroups(map, code); ++group) {
            if (XkbKeySymEntry(map, code, 0, group) == XK_v)
                places << QStringLiteral("%1 in group %2").arg(code).arg(group);
        }
    }
    XkbFreeKeyboard(map, 0, True);
    return places;
}

// Insert's Control+V is read as Control and V by the window with the focus, in the group each key
// comes in, under the layouts users type with: the layout in force's V; the first group's, put in
// force around the keys, where the layout in force has none (Russian beside US; toolkits that read
// the group in each key take the key in the group in force otherwise, a Cyrillic letter); and
// where no group has one, a key code without symbols lent V, which is given back once the window
// has read the keys. The user's group is in force again after the keys. On a display of the test's
// own: the layout of the shared one stays as it is.
TEST(X11KeystrokeLayoutTest, TheKeysAreReadAsControlVInTheGroupTheyComeIn) {
    const struct {
        const char* name;
        QStringList setxkbmap;
        int group;  // the group in force, of the layouts listed
        bool lends;
    } layouts[] = {
        {"us", {QStringLiteral("us")}, 0, false},
        {"us dvorak", {QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")}, 0, false},
        {"us,ru with ru in force", {QStringLiteral("us,ru")}, 1, false},
        {"ru", {QStringLiteral("ru")}, 0, true},
        {"ru,us with ru in force", {QStringLiteral("ru,us")}, 0, true},
    };
    BareXDisplay server;
    ASSERT_FALSE(server.name().isEmpty());
    // Held open for the test: the server resets, and takes its first layout back, when its last
    // client leaves.
    Display* x = XOpenDisplay(server.name().constData());
    ASSERT_NE(x, nullptr);
    KeyReader reader(server.name());
    ASSERT_TRUE(reader.isOpen());
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("loans"));
    X11KeystrokeInjector keystrokes(server.name(), record);
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"),
                                    QStringList{QStringLiteral("-display"), QString::fromLatin1(server.name()),
                                                QStringLiteral("-layout")} +
                                        layout.setxkbmap),
                  0);
        XkbLockGroup(x, XkbUseCoreKbd, unsigned(layout.group));
        XSync(x, False);
        reader.pressed();
        const QStringList before = keysOfV(x);

        ASSERT_TRUE(keystrokes.postPaste());
        QStringList read;
        EXPECT_TRUE(waitUntil([&] {
            read += reader.pressed();
            return read.size() >= 2;
        })) << "the window read "
            << read.join(u' ').toStdString();
        EXPECT_EQ(read, (QStringList{QStringLiteral("Control_L"), QStringLiteral("v")}));
        XkbStateRec after{};
        ASSERT_EQ(XkbGetState(x, XkbUseCoreKbd, &after), Success);
        EXPECT_EQ(after.locked_group, layout.group) << "the user's group was not given back";

        EXPECT_EQ(keystrokes.lentKeycode() != 0, layout.lends);
        if (layout.lends) {
            const unsigned lent = keystrokes.lentKeycode();
            QFile written(record);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the loan was not written down";
            EXPECT_EQ(written.readAll(), server.name() + ' ' + QByteArray::number(lent) + '\n');
            // Given back once the window has read the keys; nothing is left on the map, nor written down.
            EXPECT_TRUE(waitUntil([&] { return keystrokes.lentKeycode() == 0 && keysOfV(x) == before; },
                                  int(X11KeystrokeInjector::loanKept.count()) + 5000))
                << "V is at " << keysOfV(x).join(QStringLiteral(", ")).toStdString();
            EXPECT_FALSE(QFile::exists(record));
        }
    }
    XCloseDisplay(x);
}

// A run that ends without giving its loan back (a crash, kill -9) leaves V on a key code of the
// display, as xmodmap shows it; the next start gives it back, by what the run wrote down.
TEST(X11KeystrokeLayoutTest, ALoanACrashLeftIsGivenBackAtTheNextStart) {
    BareXDisplay server;
    ASSERT_FALSE(server.name().isEmpty());
    Display* x = XOpenDisplay(server.name().constData());
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), QString::fromLatin1(server.name()),
                                                        QStringLiteral("-layout"), QStringLiteral("ru")}),
        0);
    ASSERT_TRUE(keysOfV(x).isEmpty());
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("loans"));

    QProcess crashing;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.name()));
    crashing.setProcessEnvironment(environment);
    crashing.start(TestSupport::helperPath(QStringLiteral("xtest_paste_keys")), {record});
    ASSERT_TRUE(waitUntil([&] { return crashing.canReadLine(); }, 20000))
        << crashing.readAllStandardError().constData();
    const QByteArray said = crashing.readLine().trimmed();
    ASSERT_TRUE(said.startsWith("lent ") && said != "lent 0") << said.constData();
    const QString lent = QString::fromLatin1(said.mid(5));
    crashing.kill();
    crashing.waitForFinished(5000);
    EXPECT_EQ(keysOfV(x), QStringList{lent + QStringLiteral(" in group 0")}) << "the crash left no loan behind";

    {
        X11KeystrokeInjector next(server.name(), record);
        EXPECT_EQ(keysOfV(x), QStringList()) << "the next start did not give the loan back";
        EXPECT_FALSE(QFile::exists(record));
    }
    XCloseDisplay(x);
}

}  // namespace

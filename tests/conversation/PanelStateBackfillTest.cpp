// Writing a reply back into the application the user came from, through the desktop layer:
// on the real display into a second X client, and the refusal the desktop layer reports.
#include "ConversationFixture.h"
#include "X11PeerClientProcess.h"
#include "config/LocalizationManager.h"
#include "platform/fakes/FakeClipboardCopyFeed.h"
#include "platform/fakes/FakeKeystrokeInjector.h"
#include "platform/fakes/FakeNativeWindowSource.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/x11/X11Pasteboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

class PanelStateBackfillTest : public ConversationFixture {
protected:
    // A state whose back-fill goes through this tracker.
    std::unique_ptr<PanelState> stateWith(FrontmostApplicationTracker& tracker, ClipboardSelectionMonitor& monitor) {
        PanelState::Services services{*store,   *config, *openClaw, *operations, *settings,
                                      *runtime, tunnels, tracker,   monitor,     *desktop.accessibility};
        return std::make_unique<PanelState>(services);
    }

    // A finished reply in the active session.
    QUuid reply(const QString& text) {
        FakeProvider::Script script;
        script.text = {text};
        provider.setScript(script);
        sendAndWait(*state, QStringLiteral("question"));
        return state->messages().isEmpty() ? QUuid() : state->messages().last().id;
    }
};

TEST_F(PanelStateBackfillTest, ReplyIsPastedIntoTheOtherXClient) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "needs the display of scripts/test.sh";
        GTEST_SKIP() << "needs an X display (run through scripts/test.sh)";
    }
    X11ActiveWindowSource windows;
    ASSERT_TRUE(windows.hasWindowManager()) << "needs an EWMH window manager (openbox)";
    X11Pasteboard pasteboard;
    X11KeystrokeInjector keystrokes;
    ClipboardSelectionMonitor monitor(pasteboard, desktop.input, windows);
    FrontmostApplicationTracker tracker(
        windows, keystrokes, monitor,
        {QCoreApplication::applicationPid(), QStringLiteral("zumvel-conversation-tests")});
    tracker.installFrontmostApplicationTracking();

    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(peer.command(QStringLiteral("plain ")));
    ASSERT_TRUE(waitUntil([&] {
        windows.activateWindow(peer.windowId());
        spin(50);
        const auto front = windows.activeWindow();
        return front && front->processId == peer.processId();
    }));

    state = stateWith(tracker, monitor);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
    const QUuid id = reply(QStringLiteral("说明 <zumvel_copy>npm install</zumvel_copy> 完成"));
    ASSERT_EQ(state->messages().last().text, QStringLiteral("说明 <zumvel_copy>npm install</zumvel_copy> 完成"));
    state->backfillAssistantMessage(id);
    QStringList seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen += peer.takeLines();
            return seen.contains(QStringLiteral("changed 说明 npm install 完成"));
        },
        20000))
        << qPrintable(seen.join('\n'))
        << " banner: " << qPrintable(state->composerTransientBannerText().value_or(QString()))
        << " front: " << (windows.activeWindow() ? windows.activeWindow()->processId : 0)
        << " peer: " << peer.processId() << " clipboard: " << qPrintable(pasteboard.plainText().value_or(QString()));
    EXPECT_NE(state->composerTransientBannerText(), QStringLiteral("未找到可回填的外部区域"));
}

TEST_F(PanelStateBackfillTest, RefusedOrImpossibleBackfillShowsTheBannerForThreeSeconds) {
    const QUuid id = reply(QStringLiteral("写回的文字"));

    // Without the permission: the guide, nothing written.
    desktop.trust.trusted = false;
    desktop.accessibility->refreshTrust();
    state->backfillAssistantMessage(id);
    EXPECT_TRUE(state->showBackfillAccessibilityGuide());
    EXPECT_EQ(desktop.keystrokes.pastes, 0);
    desktop.trust.trusted = true;
    desktop.accessibility->refreshTrust();

    // No other application known: the banner at once.
    state->backfillAssistantMessage(id);
    EXPECT_EQ(state->composerTransientBannerText(), QStringLiteral("未找到可回填的外部区域"));
    ASSERT_TRUE(waitUntil([&] { return !state->composerTransientBannerText().has_value(); }, 10000));

    // The target is known, but another window is in front when the paste is due: the desktop
    // layer refuses to type, and the user is told.
    const ActiveWindow editor{11, 4242, QStringLiteral("editor")};
    const ActiveWindow other{12, 4343, QStringLiteral("other")};
    desktop.windows.runningProcesses = {4242, 4343};
    desktop.windows.knownWindows = {editor, other};
    desktop.tracker->installFrontmostApplicationTracking();
    desktop.windows.setActiveWindow(editor);
    QElapsedTimer clock;
    clock.start();
    state->backfillAssistantMessage(id);
    EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("写回的文字"));
    desktop.windows.setActiveWindow(other);
    ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText().has_value(); }, 10000));
    EXPECT_EQ(state->composerTransientBannerText(), QStringLiteral("未找到可回填的外部区域"));
    EXPECT_EQ(desktop.keystrokes.pastes, 0);
    ASSERT_TRUE(waitUntil([&] { return !state->composerTransientBannerText().has_value(); }, 10000));
    EXPECT_GE(clock.elapsed(), 2900);
}

// A Wayland session: the application in front before the panel was a native window, which X11
// does not see. The reply is typed through the desktop's remote keyboard only once the panel has
// given up the focus, never into the X11 window seen before; without keys (the desktop has no
// remote keyboard or refuses it) the panel stays, the reply waits on the clipboard and the user
// is told to paste it. Where copies are followed live, the panel steps
// aside only once the compositor has told the reply back from its clipboard: it takes an Xwayland
// window's clipboard only while one has the focus, and Control+V would paste the older copy.
TEST_F(PanelStateBackfillTest, AReplyForANativeWindowIsTypedAfterThePanelGaveUpTheFocusOrLeftOnTheClipboard) {
    const QString readyToPaste =
        LocalizationManager(*settings).localized(QStringLiteral("quorvi.backfill.readyToPaste"));
    ASSERT_NE(readyToPaste, QStringLiteral("quorvi.backfill.readyToPaste"));
    const ActiveWindow xterm{11, 4242, QStringLiteral("xterm")};
    const ActiveWindow panel{21, QCoreApplication::applicationPid(), QStringLiteral("zumvel")};
    desktop.windows.runningProcesses = {4242};
    desktop.windows.knownWindows = {xterm};
    enum class Clipboard { notFollowed, toldBack, neverToldBack };
    const struct {
        const char* name;
        bool granted;
        Clipboard clipboard;
        bool typed;
    } cases[] = {
        {"the desktop grants the keyboard", true, Clipboard::notFollowed, true},
        {"no remote keyboard", false, Clipboard::notFollowed, false},
        {"the compositor tells the reply back", true, Clipboard::toldBack, true},
        {"the compositor never tells the reply back", true, Clipboard::neverToldBack, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeystrokeInjector native;
        native.refuse = !c.granted;
        // The compositor names the window, so its paste keys are known.
        FakeNativeWindowSource compositor;
        compositor.front = NativeWindow{QStringLiteral("{1}"), QStringLiteral("org.kde.kwrite"), 4001};
        FrontmostApplicationTracker::Options options{QCoreApplication::applicationPid(), QStringLiteral("zumvel"),
                                                     std::chrono::milliseconds(20)};
        options.nativeKeystrokes = &native;
        options.nativeWindows = &compositor;
        options.desktopClipboardTimeout = std::chrono::milliseconds(1000);
        FakeClipboardCopyFeed feed;
        if (c.clipboard != Clipboard::notFollowed) {
            desktop.monitor.setLiveCopies(&feed);
            desktop.monitor.start([](const QString&) {});
            feed.setLive(true);
        }
        FrontmostApplicationTracker tracker(desktop.windows, desktop.keystrokes, desktop.monitor, options);
        tracker.installFrontmostApplicationTracking();
        desktop.windows.setActiveWindow(xterm);
        desktop.windows.setActiveWindow(std::nullopt);
        tracker.rememberActiveWindow();  // the hot key, over the native window
        desktop.windows.setActiveWindow(panel);
        desktop.windows.activationRequests.clear();
        desktop.keystrokes.pastes = 0;
        state = stateWith(tracker, desktop.monitor);
        ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
        const QUuid id = reply(QStringLiteral("写回的文字"));
        int stepAsideRequests = 0;
        QObject::connect(&tracker, &FrontmostApplicationTracker::focusReturnRequested, state.get(),
                         [&] { ++stepAsideRequests; });

        state->backfillAssistantMessage(id);
        EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("写回的文字"));
        if (c.clipboard != Clipboard::notFollowed) {
            spin(200);
            EXPECT_EQ(stepAsideRequests, 0) << "stepped aside before the desktop's clipboard held the reply";
            if (c.clipboard == Clipboard::toldBack)
                feed.copy(QStringLiteral("写回的文字"));
        }
        if (c.clipboard == Clipboard::neverToldBack || !c.granted) {
            // The panel stays, and its notice is seen.
            ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText().has_value(); }));
            EXPECT_EQ(state->composerTransientBannerText(), readyToPaste);
            EXPECT_EQ(stepAsideRequests, 0) << "the panel stepped aside though nothing will be typed";
        } else {
            ASSERT_TRUE(waitUntil([&] { return stepAsideRequests == 1; }));
            spin(200);
            EXPECT_EQ(native.pastes, 0) << "typed while the panel still had the focus";
            // The panel hides and the compositor gives the focus back to the native window.
            desktop.windows.setActiveWindow(std::nullopt);
            if (c.typed) {
                ASSERT_TRUE(waitUntil([&] { return native.pastes == 1; }));
                spin(100);
                EXPECT_NE(state->composerTransientBannerText(), readyToPaste);
                EXPECT_NE(state->composerTransientBannerText(), QStringLiteral("未找到可回填的外部区域"));
            } else {
                ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText().has_value(); }));
                EXPECT_EQ(state->composerTransientBannerText(), readyToPaste);
            }
        }
        EXPECT_EQ(native.pastes, c.typed ? 1 : 0);
        EXPECT_EQ(desktop.pasteboard.text, QStringLiteral("写回的文字"));
        EXPECT_EQ(desktop.keystrokes.pastes, 0) << "X11 keys typed";
        EXPECT_TRUE(desktop.windows.activationRequests.isEmpty()) << "the X11 window seen before was raised";
        await(state->flushPendingSaves());
        state.reset();
        desktop.monitor.stop();
        desktop.monitor.setLiveCopies(nullptr);
    }
}

}  // namespace

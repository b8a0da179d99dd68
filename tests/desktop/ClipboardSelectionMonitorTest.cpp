#include "DesktopTestSupport.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "platform/fakes/FakeActiveWindowSource.h"
#include "platform/fakes/FakeClipboardCopyFeed.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/fakes/FakePasteboard.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

class ClipboardSelectionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows.current = other;
        monitor.start([this](const QString& text) { captured.append(text); });
    }
    void copyElsewhere(const QString& text) { pasteboard.copyFromOtherApplication(text); }

    const ActiveWindow other{7, 4242, QStringLiteral("Editor")};
    const ActiveWindow self{8, QCoreApplication::applicationPid(), QStringLiteral("Zumvel")};
    FakePasteboard pasteboard;
    FakeGlobalInputMonitor input;
    FakeActiveWindowSource windows;
    // Long poll interval: the tests poll by hand.
    ClipboardSelectionMonitor monitor{pasteboard, input, windows, {10s, 150ms, 150ms}};
    QStringList captured;
};

TEST_F(ClipboardSelectionMonitorTest, CopyGestureOpensOneCaptureOfTrimmedText) {
    EXPECT_TRUE(input.isRunning());
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    copyElsewhere(QStringLiteral("  picked text\n"));
    monitor.poll(false);
    copyElsewhere(QStringLiteral("second copy"));  // same window, no new gesture
    monitor.poll(false);
    EXPECT_EQ(captured, QStringList{QStringLiteral("picked text")});
}

TEST_F(ClipboardSelectionMonitorTest, OnlyControlAmongControlAltMetaCountsAsCopy) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        QString key;
        bool opensWindow;
    } cases[] = {
        {Qt::ControlModifier, QStringLiteral("c"), true},
        {Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("c"), true},
        {Qt::ControlModifier | Qt::AltModifier, QStringLiteral("c"), false},
        {Qt::ControlModifier | Qt::MetaModifier, QStringLiteral("c"), false},
        {Qt::NoModifier, QStringLiteral("c"), false},
        {Qt::ControlModifier, QStringLiteral("v"), false},
        {Qt::ControlModifier, QString(), false},
    };
    for (const auto& c : cases) {
        captured.clear();
        monitor.stop();
        monitor.start([this](const QString& text) { captured.append(text); });
        input.pressKey(c.key, c.modifiers);
        copyElsewhere(QStringLiteral("text"));
        monitor.poll(false);
        EXPECT_EQ(!captured.isEmpty(), c.opensWindow) << c.key.toStdString() << " " << int(c.modifiers);
    }
}

TEST_F(ClipboardSelectionMonitorTest, OwnWritesAreNeverCaptured) {
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    monitor.copyToPasteboard(QStringLiteral("  from us  "));
    EXPECT_EQ(pasteboard.text, QStringLiteral("  from us"));
    monitor.poll(false);
    EXPECT_TRUE(captured.isEmpty());
    // The window is still open for the user's own copy.
    copyElsewhere(QStringLiteral("theirs"));
    monitor.poll(false);
    EXPECT_EQ(captured, QStringList{QStringLiteral("theirs")});

    const qint64 count = pasteboard.count;
    monitor.copyToPasteboard(QStringLiteral(" \n\t"));
    EXPECT_EQ(pasteboard.count, count);
}

TEST_F(ClipboardSelectionMonitorTest, ChangeWhileInFrontIsCapturedOnlyByForcedPoll) {
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    windows.current = self;
    copyElsewhere(QStringLiteral("copied just before the switch"));
    monitor.poll(false);
    EXPECT_TRUE(captured.isEmpty());
    copyElsewhere(QStringLiteral("again"));
    monitor.poll(true);
    EXPECT_EQ(captured, QStringList{QStringLiteral("again")});
    // Gestures while this application is in front open nothing.
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    input.releaseMouse(Qt::LeftButton);
    copyElsewhere(QStringLiteral("ignored"));
    monitor.poll(true);
    EXPECT_EQ(captured.size(), 1);
}

// A release belongs to the application whose window it was over, whichever is in front; only
// when that window's process is not known does the application in front decide.
TEST_F(ClipboardSelectionMonitorTest, MouseReleaseCountsByTheWindowItWasOver) {
    const qint64 unknown = 0;
    const struct {
        const char* name;
        bool selfInFront;
        qint64 windowProcess;
        bool opensWindow;
    } cases[] = {
        {"other's window, this application in front", true, other.processId, true},
        {"own window, another application in front", false, self.processId, false},
        {"unknown window, another application in front", false, unknown, true},
        {"unknown window, this application in front", true, unknown, false},
    };
    for (const auto& c : cases) {
        monitor.resetCaptureBaseline();
        windows.current = c.selfInFront ? self : other;
        input.releaseMouse(Qt::LeftButton, c.windowProcess);
        EXPECT_EQ(monitor.isCaptureIntentActive(), c.opensWindow) << c.name;
    }
}

TEST_F(ClipboardSelectionMonitorTest, ExpiredWindowNonTextAndRestartCaptureNothing) {
    input.releaseMouse(Qt::RightButton);
    pasteboard.copyFromOtherApplication(std::nullopt);  // an image: keeps the window open
    monitor.poll(false);
    copyElsewhere(QStringLiteral("text after image"));
    monitor.poll(false);
    EXPECT_EQ(captured, QStringList{QStringLiteral("text after image")});

    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    DesktopTestSupport::spin(250);
    copyElsewhere(QStringLiteral("too late"));
    monitor.poll(false);
    EXPECT_FALSE(monitor.isCaptureIntentActive());

    monitor.stop();
    EXPECT_FALSE(input.isRunning());
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    copyElsewhere(QStringLiteral("while stopped"));
    monitor.start([this](const QString& text) { captured.append(text); });
    monitor.poll(false);
    EXPECT_EQ(captured.size(), 1);
}

}  // namespace

// A Wayland session: a copy made in a native window reaches the clipboard only as the panel's
// window becomes active, so it is taken then, when it is new since the panel last hid.
TEST_F(ClipboardSelectionMonitorTest, AsThePanelComesUpByTheHotKeyOnlyACopyNewSinceItHidAndNotSecretIsTaken) {
    const struct {
        const char* name;
        bool seenOnActivation;
        QString handedOver;
        bool secret;
        bool quoted;
    } cases[] = {
        {"copied in a native window meanwhile", true, QStringLiteral("new copy"), false, true},
        {"the copy from before the panel hid, handed over again", true, QStringLiteral("old copy"), false, false},
        {"a password the password manager marked", true, QStringLiteral("s3cret"), true, false},
        {"an X11 session: no copy gesture, no capture", false, QStringLiteral("new copy"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        monitor.stop();
        monitor.setCopiesSeenOnActivation(c.seenOnActivation);
        windows.current = self;
        pasteboard.copyFromOtherApplication(QStringLiteral("old copy"));
        monitor.start([this](const QString& text) { captured.append(text); });
        // The panel hides; a native window has the focus (X11 sees none in front).
        windows.current = std::nullopt;
        monitor.resetCaptureBaseline();
        // The hot key: the panel comes up, and the compositor hands the clipboard over.
        monitor.expectCopyOnActivation();
        windows.current = self;
        pasteboard.copyFromOtherApplication(c.handedOver, c.secret);
        monitor.poll(true);
        monitor.poll(false);
        EXPECT_EQ(captured, c.quoted ? QStringList{c.handedOver} : QStringList{});
    }
}

// GNOME: a native window's copy is handed over at once, with no gesture seen, and the poll passes
// it over; the hot key shortly after takes it, unless something else is on the clipboard since.
TEST_F(ClipboardSelectionMonitorTest, ACopyPassedOverJustBeforeTheHotKeyIsTakenOnlyWhileStillOnTheClipboard) {
    const struct {
        const char* name;
        std::function<void()> between;
        bool quoted;
    } cases[] = {
        {"nothing else", [] {}, true},
        {"this application's own copy", [this] { monitor.copyToPasteboard(QStringLiteral("our reply")); }, false},
        {"the toolkit told the focus lost only after the copy", [this] { monitor.resetCaptureBaseline(); }, true},
        {"the panel showed and hid again",
         [this] {
             windows.current = self;
             monitor.poll(true);
             windows.current = std::nullopt;
             monitor.resetCaptureBaseline();
         },
         false},
        {"a picture",
         [this] {
             pasteboard.copyFromOtherApplication(std::nullopt);
             monitor.poll(false);
         },
         false},
    };
    monitor.setCopiesSeenOnActivation(true);
    // Handed over as one of this application's windows became active: an old copy.
    windows.current = self;
    copyElsewhere(QStringLiteral("copied a while ago"));
    monitor.poll(true);
    monitor.expectCopyOnActivation();
    monitor.poll(true);
    EXPECT_TRUE(captured.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        monitor.resetCaptureBaseline();
        windows.current = std::nullopt;
        copyElsewhere(QStringLiteral("copied in a native window"));
        monitor.poll(false);
        c.between();
        EXPECT_TRUE(captured.isEmpty());
        monitor.expectCopyOnActivation();
        monitor.poll(true);
        EXPECT_EQ(captured, c.quoted ? QStringList{QStringLiteral("copied in a native window")} : QStringList{});
    }
}

// GNOME: the panel hides by the hot key and the user copies in the native window before the
// toolkit has told this application it lost the focus (it tells late under load), while the wait
// for a copy handed over as the panel came up is still open. The copy is the newest one, and the
// next hot key takes it, though the clipboard is read off the GUI thread: also when the poll saw
// the copy within that wait and its read ended only after the focus loss was told.
TEST_F(ClipboardSelectionMonitorTest, ACopyMadeBeforeTheFocusLossWasToldIsTakenAtTheNextHotKey) {
    const struct {
        const char* name;
        bool polledBeforeTheLoss;
    } cases[] = {
        {"the focus loss told before a poll saw the copy", false},
        {"a poll saw the copy first", true},
    };
    pasteboard.readsLater = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        ClipboardSelectionMonitor gnome{pasteboard, input, windows, {10s, 1500ms, 1500ms}};
        gnome.setCopiesSeenOnActivation(true);
        copyElsewhere(QStringLiteral("copied a while ago"));
        gnome.start([this](const QString& text) { captured.append(text); });
        windows.current = std::nullopt;
        gnome.resetCaptureBaseline();
        // The hot key brings the panel up; nothing new is handed over.
        gnome.expectCopyOnActivation();
        windows.current = self;
        gnome.poll(true);
        // The hot key hides it, the native window has the focus, and the copy is made there.
        windows.current = std::nullopt;
        copyElsewhere(QStringLiteral("copied in a native window"));
        if (c.polledBeforeTheLoss)
            gnome.poll(false);
        gnome.resetCaptureBaseline();
        DesktopTestSupport::spin(20);
        // The next hot key, a few seconds later.
        gnome.expectCopyOnActivation();
        windows.current = self;
        gnome.poll(true);
        ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !captured.isEmpty(); }, 2000));
        EXPECT_EQ(captured, QStringList{QStringLiteral("copied in a native window")});
    }
}

// The desktop's command may bring the hot key here a while after it was pressed (a program the
// desktop starts): a copy passed over before the key is as fresh as it was at the press, which the
// command tells. A press time that is not believable (ahead of now) counts as now.
TEST_F(ClipboardSelectionMonitorTest, ACopysFreshnessIsTakenAtTheKeysPressWhereTheDesktopTellsIt) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::function<std::optional<Clock::time_point>(Clock::time_point seen)> pressedAt;
        bool quoted;
    } cases[] = {
        {"pressed 100 ms after the copy was seen", [](Clock::time_point seen) { return seen + 100ms; }, true},
        {"the press not told", [](Clock::time_point) { return std::nullopt; }, false},
        {"a press ahead of now", [](Clock::time_point) { return Clock::now() + 1s; }, false},
    };
    // Fresh for 300 ms; the key reaches the application 400 ms after the copy was seen.
    ClipboardSelectionMonitor slow{pasteboard, input, windows, {10s, 150ms, 150ms, 300ms}};
    slow.setCopiesSeenOnActivation(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList quoted;
        slow.stop();
        slow.start([&quoted](const QString& text) { quoted.append(text); });
        windows.current = std::nullopt;
        slow.resetCaptureBaseline();
        copyElsewhere(QStringLiteral("copied in a native window"));
        slow.poll(false);
        const Clock::time_point seen = Clock::now();
        // Nothing to wait for but the time itself.
        ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return Clock::now() - seen > 400ms; }, 5000));
        slow.expectCopyOnActivation(c.pressedAt(seen));
        slow.poll(true);
        EXPECT_EQ(quoted, c.quoted ? QStringList{QStringLiteral("copied in a native window")} : QStringList{});
    }
}

TEST_F(ClipboardSelectionMonitorTest, APasswordCopiedWithTheCopyGestureIsNeverCaptured) {
    input.pressKey(QStringLiteral("c"), Qt::ControlModifier);
    pasteboard.copyFromOtherApplication(QStringLiteral("s3cret"), true);
    monitor.poll(false);
    EXPECT_TRUE(captured.isEmpty());
}

// A Wayland session whose compositor tells copies as they are made: a copy in another
// application is captured then, with no copy gesture (none is seen in a native window).
TEST_F(ClipboardSelectionMonitorTest, ACopyToldLiveIsCapturedAsItIsMadeButNotOurOwn) {
    FakeClipboardCopyFeed feed;
    monitor.setLiveCopies(&feed);
    feed.setLive(true);
    EXPECT_TRUE(feed.running);
    windows.current = std::nullopt;  // a native window in front: X11 sees none
    feed.copy(QStringLiteral("  copied in a native window\n"));
    EXPECT_EQ(captured, QStringList{QStringLiteral("copied in a native window")});

    // This application's own write, told back, and a copy in one of its own windows.
    monitor.copyToPasteboard(QStringLiteral("our reply"));
    feed.copy(QStringLiteral("our reply"));
    windows.current = self;
    feed.copy(QStringLiteral("copied in our window"));
    windows.current = other;
    feed.copy(QStringLiteral(" \n"));
    EXPECT_EQ(captured.size(), 1);

    monitor.stop();
    EXPECT_FALSE(feed.running);
    monitor.start([this](const QString& text) { captured.append(text); });
    feed.copy(QStringLiteral("our reply"));  // the same text, copied by the user this time
    EXPECT_EQ(captured, (QStringList{QStringLiteral("copied in a native window"), QStringLiteral("our reply")}));
}

// A copy told live with nothing to quote (a picture, a password marked secret, blank text)
// supersedes the text copied before it; one in this application's own window does not.
TEST_F(ClipboardSelectionMonitorTest, ACopyToldLiveWithNothingToQuoteSupersedesTheTextBefore) {
    FakeClipboardCopyFeed feed;
    monitor.setLiveCopies(&feed);
    feed.setLive(true);
    QSignalSpy superseded(&monitor, &ClipboardSelectionMonitor::captureSuperseded);
    windows.current = std::nullopt;
    feed.copy(QStringLiteral("copied first"));
    EXPECT_TRUE(superseded.isEmpty());
    feed.copyUnread();
    EXPECT_EQ(superseded.size(), 1);
    feed.copy(QStringLiteral(" \n"));
    EXPECT_EQ(superseded.size(), 2);
    windows.current = self;
    feed.copyUnread();
    EXPECT_EQ(superseded.size(), 2);
    EXPECT_EQ(captured, QStringList{QStringLiteral("copied first")});
}

// While copies are told live, one handed over as the panel comes up is never taken: it may be
// older than the quote's freshness allows. When the feed ends, the panel's coming up is looked at
// again.
TEST_F(ClipboardSelectionMonitorTest, WhileCopiesAreToldLiveNoneIsTakenAsThePanelComesUp) {
    FakeClipboardCopyFeed feed;
    monitor.setCopiesSeenOnActivation(true);
    monitor.setLiveCopies(&feed);
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "the feed ended");
        captured.clear();
        feed.setLive(live);
        windows.current = std::nullopt;
        monitor.resetCaptureBaseline();
        monitor.expectCopyOnActivation();
        windows.current = self;
        pasteboard.copyFromOtherApplication(live ? QStringLiteral("copied a minute ago")
                                                 : QStringLiteral("copied after the feed ended"));
        monitor.poll(true);
        EXPECT_EQ(captured.isEmpty(), live);
    }
}

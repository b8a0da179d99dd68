#include "DesktopTestSupport.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "platform/NativeWindowSource.h"
#include "platform/PasteKeys.h"
#include "platform/fakes/FakeActiveWindowSource.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/fakes/FakeKeystrokeInjector.h"
#include "platform/fakes/FakeNativeWindowSource.h"
#include "platform/fakes/FakePasteboard.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using DesktopTestSupport::waitUntil;

namespace {

class FrontmostApplicationTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows.knownWindows = {editor, terminal, self};
        windows.runningProcesses = {editor.processId, terminal.processId, self.processId, secondCopy.processId};
    }

    const ActiveWindow editor{11, 1001, QStringLiteral("Editor")};
    const ActiveWindow terminal{12, 1002, QStringLiteral("Terminal")};
    const ActiveWindow self{13, 500, QStringLiteral("Zumvel")};
    const ActiveWindow secondCopy{14, 501, QStringLiteral("Zumvel")};
    // Options for a Wayland session whose compositor names its native windows.
    static FrontmostApplicationTracker::Options nativeOptions(FakeKeystrokeInjector& native,
                                                              FakeNativeWindowSource& compositor) {
        FrontmostApplicationTracker::Options options{500, QStringLiteral("Zumvel"), 20ms};
        options.nativeKeystrokes = &native;
        options.nativeWindows = &compositor;
        options.desktopClipboardTimeout = 0ms;
        options.focusReturnTimeout = 200ms;
        return options;
    }

    FakeActiveWindowSource windows;
    FakeKeystrokeInjector keystrokes;
    FakePasteboard pasteboard;
    FakeGlobalInputMonitor input;
    ClipboardSelectionMonitor monitor{pasteboard, input, windows};
    FrontmostApplicationTracker tracker{windows, keystrokes, monitor, {500, QStringLiteral("Zumvel"), 20ms}};
};

TEST_F(FrontmostApplicationTrackerTest, TargetIsTheOtherApplicationInFrontElseTheLastOne) {
    windows.current = editor;
    tracker.installFrontmostApplicationTracking();
    tracker.installFrontmostApplicationTracking();  // once only
    windows.setActiveWindow(terminal);
    EXPECT_EQ(tracker.backfillTargetProcessIdentifier(), terminal.processId);

    windows.setActiveWindow(self);
    windows.setActiveWindow(secondCopy);  // another copy of this application is never tracked
    EXPECT_EQ(tracker.backfillTargetProcessIdentifier(), terminal.processId);

    windows.runningProcesses.remove(terminal.processId);  // it quit
    EXPECT_EQ(tracker.backfillTargetProcessIdentifier(), std::nullopt);
    EXPECT_FALSE(tracker.insertTextIntoFocusedElement(editor.processId, QStringLiteral("x")));
}

TEST_F(FrontmostApplicationTrackerTest, PasteRoadTypesOnlyIntoTheTargetInFront) {
    windows.current = editor;
    tracker.installFrontmostApplicationTracking();
    windows.setActiveWindow(self);  // the user clicks write-back in this application

    std::optional<Expected<void, WriteBackError>> result;
    tracker.pasteIntoApplication(editor.processId, QStringLiteral("  reply  "), [&](const auto& r) { result = r; });
    EXPECT_EQ(pasteboard.text, QStringLiteral("  reply"));
    EXPECT_EQ(windows.activationRequests, QList<quint64>{editor.windowId});
    EXPECT_EQ(keystrokes.pastes, 0);  // not before the delay
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->hasValue());
    EXPECT_EQ(keystrokes.pastes, 1);

    // The target is activated, but another application is in front when the paste is due.
    windows.knownWindows = {terminal};
    windows.setActiveWindow(terminal);
    const auto refused = tracker.postPasteKeystroke(editor.processId);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().message, QStringLiteral("未找到可回填的外部区域"));
    EXPECT_EQ(keystrokes.pastes, 1);
}

// The hot key is pressed over one window; the focus then goes its way while the panel is up; then
// Insert. Keys are typed only when no other window took the focus in between.
TEST_F(FrontmostApplicationTrackerTest, InsertTypesNothingWhenAnotherWindowTookTheFocusSinceTheHotKey) {
    const struct {
        const char* name;
        bool wayland;  // no X11 window in front (none) stands for a native one
        std::optional<ActiveWindow> pressedOver;
        QList<std::optional<ActiveWindow>> focusSince;
        bool typed;
    } cases[] = {
        {"X11: straight to Insert", false, editor, {self}, true},
        {"X11: a click on another window", false, editor, {self, terminal, self}, false},
        {"X11: another window, then back to the first", false, editor, {self, terminal, editor, self}, false},
        {"X11: a look back at the same window", false, editor, {self, editor, self}, true},
        {"X11: a click on the desktop", false, editor, {self, std::nullopt, self}, true},
        {"Wayland: native window, straight to Insert", true, std::nullopt, {self}, true},
        {"Wayland: native window, the panel loses the focus to a native one",
         true,
         std::nullopt,
         {self, std::nullopt, self},
         false},
        {"Wayland: native window, then an X11 one", true, std::nullopt, {self, terminal, self}, false},
        {"Wayland: X11 window, then a native one", true, editor, {self, std::nullopt, self}, false},
        {"Wayland: X11 window, straight to Insert", true, editor, {self}, true},
    };
    for (const auto& c : cases) {
        FakeKeystrokeInjector native;
        FakeNativeWindowSource compositor;
        compositor.front = NativeWindow{QStringLiteral("{1}"), QStringLiteral("org.gnome.TextEditor"), 3001};
        FrontmostApplicationTracker::Options options{500, QStringLiteral("Zumvel"), 20ms};
        options.nativeKeystrokes = c.wayland ? &native : nullptr;
        options.nativeWindows = c.wayland ? &compositor : nullptr;
        options.desktopClipboardTimeout = 0ms;
        options.focusReturnTimeout = 200ms;
        FrontmostApplicationTracker local{windows, keystrokes, monitor, options};
        keystrokes.pastes = 0;
        windows.setActiveWindow(c.pressedOver);
        local.installFrontmostApplicationTracking();
        local.rememberActiveWindow();
        for (const auto& window : c.focusSince)
            windows.setActiveWindow(window);
        EXPECT_EQ(local.hasFocusMovedSinceHotKey(), !c.typed) << c.name;

        const std::optional<qint64> target = local.backfillTargetProcessIdentifier();
        ASSERT_TRUE(target.has_value()) << c.name;
        std::optional<Expected<void, WriteBackError>> result;
        // A native window gets the focus back once the panel steps aside.
        QObject::connect(&local, &FrontmostApplicationTracker::focusReturnRequested, &local,
                         [&] { windows.setActiveWindow(std::nullopt); });
        local.pasteIntoApplication(*target, QStringLiteral("reply"), [&](const auto& r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_EQ(pasteboard.text, QStringLiteral("reply")) << c.name;
        EXPECT_EQ(keystrokes.pastes + native.pastes, c.typed ? 1 : 0) << c.name;
        EXPECT_EQ(result->hasValue(), c.typed) << c.name;
        if (!c.typed) {
            EXPECT_TRUE(result->error().readyToPaste) << c.name;
        }
    }
}

// Terminals pass Control+V through to their program: each gets its own paste keys, by the
// class of its window; xterm's reads the primary selection, which then holds the reply too.
TEST_F(FrontmostApplicationTrackerTest, PasteKeysFollowTheTargetWindowsClass) {
    using Chord = PasteKeys::Chord;
    const struct {
        const char* applicationClass;
        Chord chord;
        bool primary;
        bool holdsPseudoTerminal = false;
    } cases[] = {
        {"Editor", Chord::controlV, false},
        {"XTerm", Chord::shiftInsert, true},
        {"Sakura", Chord::controlShiftV, false},
        {"Gnome-terminal", Chord::controlShiftV, false},
        {"gnome-terminal-server", Chord::controlShiftV, false},
        {"konsole", Chord::controlShiftV, false},
        {"org.freedesktop.weston.wayland-terminal", Chord::controlShiftV, false},
        {"Alacritty", Chord::controlShiftV, false, true},
    };
    for (const auto& c : cases) {
        const ActiveWindow window{21, 2001, QString::fromLatin1(c.applicationClass)};
        windows.terminalProcesses = c.holdsPseudoTerminal ? QSet<qint64>{window.processId} : QSet<qint64>{};
        windows.knownWindows = {window, self};
        windows.runningProcesses.insert(window.processId);
        windows.setActiveWindow(window);
        tracker.rememberActiveWindow();
        windows.setActiveWindow(self);
        keystrokes.chords.clear();
        pasteboard.primary.reset();
        std::optional<Expected<void, WriteBackError>> result;
        tracker.pasteIntoApplication(window.processId, QStringLiteral("reply"), [&](const auto& r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.applicationClass;
        EXPECT_TRUE(result->hasValue()) << c.applicationClass;
        EXPECT_EQ(keystrokes.chords, QList<Chord>{c.chord}) << c.applicationClass;
        EXPECT_EQ(pasteboard.primary, c.primary ? std::optional(QStringLiteral("reply")) : std::nullopt)
            << c.applicationClass;
    }
    EXPECT_EQ(PasteKeys::forApplicationClass(std::nullopt), PasteKeys{});
}

// Where the compositor tells the native window in front, Insert types only into the one the hot
// key was pressed over, and by its class's paste keys. A window the desktop does not name gets no
// keys (a terminal would read Control+V as a character): the reply waits on the clipboard, and the
// panel stays to say so when that is known before it would step aside.
TEST_F(FrontmostApplicationTrackerTest, NativeWindowInFrontAsTheCompositorTellsIt) {
    const NativeWindow terminalWindow{QStringLiteral("{1}"), QStringLiteral("org.freedesktop.weston.wayland-terminal")};
    const NativeWindow editorWindow{QStringLiteral("{2}"), QStringLiteral("org.kde.kwrite"), 3002};
    // A terminal no list names: the pseudo-terminal its process holds says it may be a terminal,
    // not which keys paste there.
    const NativeWindow unlistedTerminal{QStringLiteral("{3}"), QStringLiteral("some-terminal"), 3003};
    windows.terminalProcesses.insert(unlistedTerminal.processId);
    // A GTK editor: its toolkit takes Control+V's letter from the first layout.
    const NativeWindow gtkEditor{QStringLiteral("{5}"), QStringLiteral("org.gnome.TextEditor"), 3005};
    windows.toolkitProcesses.insert(gtkEditor.processId);
    // An editor whose process the compositor does not name: whether it is a terminal cannot be told.
    const NativeWindow unknownProcess{QStringLiteral("{4}"), QStringLiteral("org.kde.kwrite")};
    const struct {
        const char* name;
        std::optional<NativeWindow> pressedOver;
        std::optional<NativeWindow> inFrontAtInsert;
        std::optional<PasteKeys> typed;
        bool stepsAside = true;
    } cases[] = {
        {"a terminal", terminalWindow, terminalWindow, PasteKeys{PasteKeys::Chord::controlShiftV}},
        {"an editor", editorWindow, editorWindow, PasteKeys{}},
        {"a GTK editor", gtkEditor, gtkEditor, PasteKeys{PasteKeys::Chord::controlV, false, true}},
        {"an unlisted terminal", unlistedTerminal, unlistedTerminal, std::nullopt},
        {"a window of an unknown process", unknownProcess, unknownProcess, std::nullopt},
        {"another window got the focus back", terminalWindow, editorWindow, std::nullopt},
        {"a window the desktop does not name", std::nullopt, std::nullopt, std::nullopt, false},
        {"named at the hot key, not at Insert", terminalWindow, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeKeystrokeInjector native;
        FakeNativeWindowSource compositor;
        FrontmostApplicationTracker local{windows, keystrokes, monitor, nativeOptions(native, compositor)};
        windows.setActiveWindow(std::nullopt);
        local.installFrontmostApplicationTracking();
        compositor.front = c.pressedOver;
        local.rememberActiveWindow();
        windows.setActiveWindow(self);

        compositor.front = c.inFrontAtInsert;
        bool steppedAside = false;
        QObject::connect(&local, &FrontmostApplicationTracker::focusReturnRequested, &local, [&] {
            steppedAside = true;
            windows.setActiveWindow(std::nullopt);
        });
        std::optional<Expected<void, WriteBackError>> result;
        local.pasteIntoApplication(FrontmostApplicationTracker::nativeWindowTarget, QStringLiteral("reply"),
                                   [&](const auto& r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_EQ(result->hasValue(), c.typed.has_value()) << c.name;
        EXPECT_EQ(native.sent, c.typed ? QList<PasteKeys>{*c.typed} : QList<PasteKeys>{}) << c.name;
        if (!result->hasValue()) {
            EXPECT_TRUE(result->error().readyToPaste) << c.name;
        }
        EXPECT_EQ(steppedAside, c.stepsAside) << c.name;
    }
}

// The window Insert types into is the one in front before the panel. The compositor's answer to
// the hot key's question may come once the panel, or a window clicked since, has the focus (a
// loaded machine), while the X11 side has not yet seen the panel come and go: where the
// compositor tells each activation as the focus moves, the last one told before the key is the
// window; where it does not, an answer naming the panel leaves the window unknown. Either way no
// keys reach a window the user was not in: the reply waits on the clipboard.
TEST_F(FrontmostApplicationTrackerTest, InsertTypesOnlyIntoTheNativeWindowInFrontBeforeThePanel) {
    const NativeWindow terminalWindow{QStringLiteral("{1}"), QStringLiteral("org.freedesktop.weston.wayland-terminal"),
                                      2001};
    const NativeWindow editorWindow{QStringLiteral("{2}"), QStringLiteral("org.kde.kwrite"), 2002};
    const NativeWindow panelWindow{QStringLiteral("{3}"), QStringLiteral("zumvel"), 500};
    const struct {
        const char* name;
        // What the compositor told as the focus moved before the key (nothing: it does not).
        std::vector<NativeWindow> toldBefore;
        // In front when the late answer to the hot key's question is given, and at Insert.
        NativeWindow inFrontWhenAnswered;
        NativeWindow inFrontAtInsert;
        std::optional<PasteKeys::Chord> typed;
    } cases[] = {
        {"answered once another window took the focus",
         {editorWindow, terminalWindow},
         editorWindow,
         editorWindow,
         std::nullopt},
        {"answered once the panel took the focus, another window in front at Insert",
         {terminalWindow},
         panelWindow,
         editorWindow,
         std::nullopt},
        {"answered once the panel took the focus, the key's window back at Insert",
         {terminalWindow},
         panelWindow,
         terminalWindow,
         PasteKeys::Chord::controlShiftV},
        {"no activations told, answered once the panel took the focus", {}, panelWindow, editorWindow, std::nullopt},
        {"no activations told, answered naming the panel, the key's window back at Insert",
         {},
         panelWindow,
         terminalWindow,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeystrokeInjector native;
        FakeNativeWindowSource compositor;
        FrontmostApplicationTracker local{windows, keystrokes, monitor, nativeOptions(native, compositor)};
        // A native window in front; the X11 side reads the panel's turn too late to see it.
        windows.setActiveWindow(std::nullopt);
        local.installFrontmostApplicationTracking();
        compositor.recent = c.toldBefore;
        compositor.front = terminalWindow;
        compositor.holdAnswers = true;
        local.rememberActiveWindow();
        compositor.front = c.inFrontWhenAnswered;
        compositor.answerHeld();
        compositor.holdAnswers = false;

        compositor.front = c.inFrontAtInsert;
        std::optional<Expected<void, WriteBackError>> result;
        local.pasteIntoApplication(FrontmostApplicationTracker::nativeWindowTarget, QStringLiteral("reply"),
                                   [&](const auto& r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(native.chords, c.typed ? QList<PasteKeys::Chord>{*c.typed} : QList<PasteKeys::Chord>{});
        if (!result->hasValue()) {
            EXPECT_TRUE(result->error().readyToPaste);
        }
    }
}

}  // namespace

#include "DesktopTestSupport.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "platform/FakeActiveWindowSource.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/FakeKeystrokeInjector.h"
#include "platform/FakePasteboard.h"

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

}  // namespace

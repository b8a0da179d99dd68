#include "DesktopTestSupport.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "platform/FakeAccessibilityTrust.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using DesktopTestSupport::waitUntil;

namespace {

// Short periods so that a poll's whole life fits in a test; the rules are the same.
const AccessibilityPermissionManager::Timing fast{20ms, 300ms};

TEST(AccessibilityPermissionManagerTest, RequestAccessAsksOnlyWhenNotTrusted) {
    FakeAccessibilityTrust trust;
    trust.trusted = true;
    AccessibilityPermissionManager trusted(trust, fast);
    EXPECT_TRUE(trusted.requestAccess());
    EXPECT_EQ(trust.requests, 0);

    trust.trusted = false;
    AccessibilityPermissionManager untrusted(trust, fast);
    QSignalSpy changed(&untrusted, &AccessibilityPermissionManager::isAccessibilityEnabledChanged);
    EXPECT_FALSE(untrusted.requestAccess());
    EXPECT_EQ(trust.requests, 1);
    EXPECT_FALSE(untrusted.isAccessibilityEnabled());
    EXPECT_EQ(changed.count(), 0);

    trust.grantOnRequest = true;
    EXPECT_TRUE(untrusted.requestAccess());
    EXPECT_TRUE(untrusted.isAccessibilityEnabled());
    EXPECT_EQ(changed.count(), 1);
}

TEST(AccessibilityPermissionManagerTest, GrantDuringPollTurnsFlagOnAndStopsPoll) {
    FakeAccessibilityTrust trust;
    AccessibilityPermissionManager manager(trust, fast);
    QSignalSpy changed(&manager, &AccessibilityPermissionManager::isAccessibilityEnabledChanged);
    manager.startAuthorizationPolling();
    DesktopTestSupport::spin(60);
    EXPECT_TRUE(manager.isPolling());
    EXPECT_FALSE(manager.isAccessibilityEnabled());

    trust.trusted = true;  // the user grants it elsewhere
    ASSERT_TRUE(waitUntil([&] { return manager.isAccessibilityEnabled(); }, 200));
    EXPECT_FALSE(manager.isPolling());
    EXPECT_EQ(changed.count(), 1);
}

TEST(AccessibilityPermissionManagerTest, PollEndsAfterDurationCountedFromLatestStart) {
    FakeAccessibilityTrust trust;
    AccessibilityPermissionManager manager(trust, fast);
    QElapsedTimer clock;
    clock.start();
    manager.startAuthorizationPolling();
    DesktopTestSupport::spin(200);
    manager.startAuthorizationPolling();  // extends the end to 500 ms after the first call
    const qint64 secondStart = clock.elapsed();
    DesktopTestSupport::spin(int(400 - secondStart));
    EXPECT_TRUE(manager.isPolling());
    ASSERT_TRUE(waitUntil([&] { return !manager.isPolling(); }, 1000));
    EXPECT_GE(clock.elapsed(), secondStart + 290);

    manager.stopPolling();  // idle: nothing happens
    EXPECT_FALSE(manager.isPolling());
}

}  // namespace

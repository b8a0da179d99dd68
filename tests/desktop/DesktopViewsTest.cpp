/*
 * Widget tests for the desktop views. AccessibilityGuideOverlay is drawn over a plain window to
 * save a screenshot in each colour scheme and to check which clicks emit dismissRequested or
 * openSettingsRequested. AppWindowVisibilityConfigurator is checked twice: the first show after
 * shouldOrderOutMainWindowOnce is set hides the window, and its bring-to-front steps leave alone a
 * window activated right after the show. WindowPlacementGuardHost is checked to bring an
 * off-screen window back onto the primary screen.
 */
#include "DesktopTestSupport.h"
#include "desktop/AccessibilityGuideOverlay.h"
#include "desktop/AppWindowVisibilityConfigurator.h"
#include "desktop/LaunchEnvironment.h"
#include "desktop/WindowPlacementGuardHost.h"
#include "platform/ActiveWindowSource.h"
#include "platform/DesktopServices.h"
#include "platform/x11/X11DesktopServices.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using DesktopTestSupport::spin;
using DesktopTestSupport::waitUntil;

namespace {

// Where a person finds the overlay's pictures: the build folder's "screenshots".
QString screenshotPath(const QString& name) {
    // The folder sits beside the test binary's folder and is created if missing, so the returned
    // absolute path can be saved to directly.
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(name);
}

TEST(AccessibilityGuideOverlayTest, ScreenshotsInBothSchemes) {
    // Each scheme gets its own file, so one run leaves both pictures side by side.
    for (const auto& [scheme, name] : {std::pair{ColorScheme::dark, "accessibility-guide-dark.png"},
                                       std::pair{ColorScheme::light, "accessibility-guide-light.png"}}) {
        QWidget window;
        window.resize(640, 560);
        window.setStyleSheet(QStringLiteral("background: #8aa"));
        AccessibilityGuideOverlay overlay(AccessibilityGuideType::toggleValidation, scheme, &window);
        const QImage image = window.grab().toImage();
        ASSERT_TRUE(image.save(screenshotPath(QString::fromLatin1(name))));
        // The backdrop darkens the window by half; the card is grey or white.
        EXPECT_LT(QColor(image.pixel(5, 5)).lightness(), QColor(0x88, 0xaa, 0xaa).lightness() * 0.6);
        // The point is 40 right and 10 down from the card's corner, which the test expects to lie
        // on the card's plain fill.
        const QPoint inCard = overlay.cardRect().topLeft() + QPoint(40, 10);
        EXPECT_EQ(QColor(image.pixel(inCard)), scheme == ColorScheme::dark ? QColor(41, 41, 41) : QColor(Qt::white));
    }
}

TEST(AccessibilityGuideOverlayTest, ClicksByGuideType) {
    struct Case {
        AccessibilityGuideType type;
        const char* where;
        int dismissals;
        int settings;
    };
    // Each row gives the expected number of dismissRequested and openSettingsRequested emissions
    // for one click; the inconsistency guide never dismisses, not even from its backdrop.
    const Case cases[] = {
        {AccessibilityGuideType::toggleValidation, "backdrop", 1, 0},
        {AccessibilityGuideType::toggleValidation, "close", 1, 0},
        {AccessibilityGuideType::toggleValidation, "card", 0, 0},
        {AccessibilityGuideType::toggleValidation, "settings", 0, 1},
        {AccessibilityGuideType::inconsistency, "backdrop", 0, 0},
        {AccessibilityGuideType::inconsistency, "close", 0, 0},
        {AccessibilityGuideType::inconsistency, "settings", 0, 1},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(640, 560);
        AccessibilityGuideOverlay overlay(c.type, ColorScheme::light, &window);
        QSignalSpy dismissed(&overlay, &AccessibilityGuideOverlay::dismissRequested);
        QSignalSpy settings(&overlay, &AccessibilityGuideOverlay::openSettingsRequested);
        const QRect card = overlay.cardRect();
        const QString where = QString::fromLatin1(c.where);
        // Unless the case names another place, the click lands at (5, 5) on the backdrop.
        QPoint point = QPoint(5, 5);
        // The close point is worked out from the card, not from closeButtonRect, because that rect
        // is empty for the inconsistency guide; for a card whose right edge is 500 and top is 100,
        // the click lands at (470, 130).
        if (where == u"close")
            point = QPoint(card.right() - 16 - 14, card.top() + 16 + 14);  // where the button is for the other type
        else if (where == u"card")
            point = card.topLeft() + QPoint(40, 60);
        else if (where == u"settings")
            point = overlay.settingsButtonRect().center();
        QTest::mouseClick(&overlay, Qt::LeftButton, {}, point);
        EXPECT_EQ(dismissed.count(), c.dismissals) << c.where << int(c.type);
        EXPECT_EQ(settings.count(), c.settings) << c.where << int(c.type);
        EXPECT_EQ(overlay.closeButtonRect().isEmpty(), c.type == AccessibilityGuideType::inconsistency);
    }
}

TEST(WindowBridgesTest, FirstShowAfterSilentLaunchHidesLaterShowsBringToFront) {
    QWidget window;
    window.resize(300, 200);
    AppWindowVisibilityConfigurator::attach(&window);
    QWidget panel(nullptr, Qt::Tool);
    AppWindowVisibilityConfigurator::attach(&panel);

    // The global flag marks a silent launch; it must still be set after the panel shows, since
    // Qt::Tool windows do not consume it.
    shouldOrderOutMainWindowOnce = true;
    panel.show();  // a panel keeps its own behaviour and leaves the flag alone
    spin(50);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(shouldOrderOutMainWindowOnce);

    window.show();
    // The first main-window show is expected to end hidden and to clear the flag, so later shows
    // behave normally.
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(shouldOrderOutMainWindowOnce);

    window.show();
    spin(400);  // both bring-to-front steps have run
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
}

// A window the user goes to right after the main window showed keeps the focus: the second
// bring-to-front does not pull the main window back over it.
TEST(WindowBridgesTest, AWindowChosenRightAfterTheShowKeepsTheFocus) {
    QWidget window;
    window.resize(300, 200);
    // attach returns the configurator, whose settled signal marks the end of its bring-to-front
    // steps.
    QSignalSpy settled(AppWindowVisibilityConfigurator::attach(&window), &AppWindowVisibilityConfigurator::settled);
    QWidget other;
    other.resize(200, 100);
    // Real X11 services, separate from the fakes installed for the shared objects, so activation
    // requests go to the window manager.
    std::unique_ptr<DesktopServices> x11 = X11DesktopServices::create();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    other.show();
    // Asked of the window manager as a pager would, as a click does.
    ASSERT_TRUE(waitUntil([&] {
        // The request is repeated each round, allowing 100 ms for it to take effect, until the
        // window manager gives other the focus.
        x11->activeWindows->activateWindow(other.winId());
        return waitUntil([&] { return other.isActiveWindow(); }, 100);
    }));
    ASSERT_TRUE(waitUntil([&] { return settled.count() == 1; }));
    // After settled, the main window must not regain the focus within 500 ms.
    EXPECT_FALSE(waitUntil([&] { return window.isActiveWindow(); }, 500));
    EXPECT_TRUE(other.isActiveWindow());
}

TEST(WindowBridgesTest, WindowShownOffScreenComesBack) {
    QWidget window;
    window.resize(200, 100);
    WindowPlacementGuardHost::attach(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Left off every screen (a screen was unplugged, say), then shown again.
    window.move(-3000, -3000);
    // The move is awaited before hiding, so that the next show starts from the off-screen position
    // the guard must correct.
    ASSERT_TRUE(waitUntil([&] { return window.frameGeometry().x() < -1000; }));
    window.hide();
    window.show();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitUntil([&] { return screen.intersects(window.frameGeometry()); }));
    EXPECT_GE(window.width(), 300);  // fitted: at least 320 wide with the decoration
}

}  // namespace

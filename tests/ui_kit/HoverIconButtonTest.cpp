/*
 * Tests HoverIconButton's hover fill and mirroring, and the DelayedTooltip that the button owns,
 * inside a real shown window. Hover is driven through TestSupport's enter and leave. The results
 * are read from grabbed pixels and from the bubble's geometry in window coordinates. The tooltip
 * tests cover the show delay, placement under or above the button, resizing when the text changes,
 * cancelling the wait, and clamping and wrapping inside narrow or partly off-screen windows.
 */
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/HoverIconButton.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using TestSupport::enter;
using TestSupport::leave;

// A button inside a scroll area inside a window, as the conversation has them.
struct Fixture {
    QWidget window;
    QScrollArea* scroll = nullptr;
    HoverIconButton* button = nullptr;

    Fixture() {
        window.resize(400, 300);
        // The window, scroll area and content form a parent chain, so the window owns and deletes
        // the button.
        auto* layout = new QVBoxLayout(&window);
        scroll = new QScrollArea;
        layout->addWidget(scroll);
        auto* content = new QWidget;
        content->resize(300, 60);
        button = new HoverIconButton(content);
        button->move(120, 10);
        scroll->setWidget(content);
        window.show();
        // Waiting for exposure lets the grabs and hover tests below run against a painted, mapped
        // window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(HoverIconButton, FillsItsRoundedSquareOnlyWhileHovered) {
    Fixture f;
    HoverIconButton* button = f.button;
    button->setSymbolName(QStringLiteral("square.on.square"));
    button->setSymbolColor(Qt::blue);
    button->setHoverFill(QColor(255, 0, 0));
    QSignalSpy hovered(button, &HoverIconButton::hoveredChanged);
    EXPECT_EQ(button->size(), QSize(28, 28));
    // The middle column, 2 px below the top of the 28×28 button.
    const QPoint edge(14, 2);  // inside the fill, outside the symbol
    EXPECT_NE(button->grab().toImage().pixelColor(edge), QColor(255, 0, 0));
    enter(button);
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->grab().toImage().pixelColor(edge), QColor(255, 0, 0));
    // Rounded: the very corner stays clear.
    EXPECT_NE(button->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));
    leave(button);
    EXPECT_FALSE(button->isHovered());
    // One signal for entering and one for leaving.
    EXPECT_EQ(hovered.count(), 2);

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // The button still clicks like any QAbstractButton.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(HoverIconButton, MirroringTouchesOnlyTheSymbol) {
    Fixture f;
    HoverIconButton* button = f.button;
    button->setSymbolName(QStringLiteral("square.on.square"));
    button->setSymbolSize(16);
    button->setHoverFill(QColor(255, 0, 0));
    enter(button);
    const QImage plain = button->grab().toImage();
    button->setMirrored(true);
    const QImage mirrored = button->grab().toImage();
    // The rounded fill is symmetric, so the whole picture is the plain one reflected.
    const QImage reflected = plain.mirrored(true, false);
    int differing = 0;
    int symbolPixels = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // Counts the non-fill pixels so that the comparison below cannot pass on a blank
            // symbol. More than 40 are required.
            if (plain.pixelColor(x, y) != QColor(255, 0, 0))
                ++symbolPixels;
            const QColor a = mirrored.pixelColor(x, y);
            const QColor b = reflected.pixelColor(x, y);
            // A summed channel difference above 12 counts as a differing pixel, which allows for
            // antialiasing. Fewer than 4 such pixels are allowed.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 12)
                ++differing;
        }
    }
    EXPECT_GT(symbolPixels, 40);
    EXPECT_LT(differing, 4);
    EXPECT_NE(plain, mirrored);
}

TEST(DelayedTooltip, ShowsAfterHalfASecondUnderTheButtonAboveEverything) {
    Fixture f;
    f.button->setHelpText(QStringLiteral("复制这一段很长的说明文字，不换行"));
    DelayedTooltip* tooltip = f.button->tooltip();
    QElapsedTimer clock;
    clock.start();
    enter(f.button);
    EXPECT_TRUE(tooltip->isShowPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tooltip->isShown(); }, 5000));
    // The elapsed time is checked against TestSupport's lower bound for a timer of showDelayMs.
    EXPECT_GE(clock.elapsed(), TestSupport::shortestTimerWaitMs(DelayedTooltip::showDelayMs));

    DelayedTooltipBubble* bubble = tooltip->bubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isVisible());
    // A child of the window, not of the scroll area that would clip it, and deaf to the mouse.
    EXPECT_EQ(bubble->parentWidget(), &f.window);
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect button(f.button->mapTo(&f.window, QPoint(0, 0)), f.button->size());
    const QRect rect = bubble->bubbleRect();
    // Both rectangles are in window coordinates, so the bubble's bottom edge sits exactly 26 px
    // below the button's bottom edge.
    EXPECT_EQ(rect.bottom(), button.bottom() + 26);
    EXPECT_LE(std::abs(rect.center().x() - button.center().x()), 1);
    // One line, wider than the button, never wrapped.
    EXPECT_GT(rect.width(), button.width());
    // Less than two 14-pixel lines plus 6 px means one line.
    EXPECT_LT(rect.height(), 2 * 14 + 6);
    EXPECT_EQ(rect.width(), bubble->bubbleSize().width());

    leave(f.button);
    EXPECT_FALSE(tooltip->isShown());
    // isShown turns false at once, while the bubble's visibility may lag, so the test waits for
    // it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->isVisible(); }, 5000));
}

// A text that changes while the bubble shows (a language switch under the pointer) takes its
// own size, still centred under the button.
TEST(DelayedTooltip, ANewTextWhileShownTakesItsOwnSize) {
    Fixture f;
    f.button->setHelpText(QStringLiteral("设置"));
    DelayedTooltip* tooltip = f.button->tooltip();
    enter(f.button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tooltip->isShown(); }, 5000));
    DelayedTooltipBubble* bubble = tooltip->bubble();
    const int before = bubble->bubbleRect().width();
    // The text changes while the bubble is shown and without entering the button again, and
    // bubbleRect reflects the new text immediately.
    f.button->setHelpText(QStringLiteral("Settings and preferences"));
    const QRect rect = bubble->bubbleRect();
    EXPECT_GT(rect.width(), before);
    EXPECT_EQ(rect.width(), bubble->bubbleSize().width());
    const QRect button(f.button->mapTo(&f.window, QPoint(0, 0)), f.button->size());
    EXPECT_LE(std::abs(rect.center().x() - button.center().x()), 1);
    leave(f.button);
}

TEST(DelayedTooltip, LeavingEarlyOrAnEmptyTextShowsNothing) {
    Fixture f;
    f.button->setHelpText(QStringLiteral("Copy"));
    DelayedTooltip* tooltip = f.button->tooltip();
    enter(f.button);
    ASSERT_TRUE(tooltip->isShowPending());
    leave(f.button);
    EXPECT_FALSE(tooltip->isShowPending());
    // 200 ms past the show delay leaves margin for the timer.
    TestSupport::spin(DelayedTooltip::showDelayMs + 200);  // past the show timer
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_TRUE(tooltip->bubble() == nullptr || !tooltip->bubble()->isVisible());

    // Entering again starts a new wait; hiding the button cancels it.
    enter(f.button);
    // Hiding the button while the wait is pending must cancel it.
    f.button->hide();
    EXPECT_FALSE(tooltip->isShowPending());

    f.button->show();
    // With an empty text, entering the button must never produce a bubble.
    f.button->setHelpText(QString());
    enter(f.button);
    TestSupport::spin(DelayedTooltip::showDelayMs + 200);  // past the show timer
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_TRUE(tooltip->bubble() == nullptr || !tooltip->bubble()->isVisible());
}

TEST(DelayedTooltip, StaysInsideItsWindowOnTheScreenAndWrapsWhenTheWindowIsNarrower) {
    // availableGeometry leaves out the desktop's panels, so the bubble must fit within what is
    // left.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QSize window;
        QPoint button;
        QString text;
        bool offScreenRight = false;  // the window hangs past the screen's right edge
        bool above = false;           // no room below: the bubble shows above the button
        bool wrapped = false;
    };
    // The buttons at 372 and at y 272 sit flush with the right and bottom edges of a 400×300
    // window, given the 28 px button. The narrow windows put their button close to the centre, at
    // 46 + 14 = 60 of 120 and 54 of 110, so the long texts must wrap to fit.
    const Case cases[] = {
        {"right edge", {400, 300}, {372, 10}, QStringLiteral("Back to main window")},
        {"left edge", {400, 300}, {0, 10}, QStringLiteral("Expand sidebar")},
        {"bottom edge", {400, 300}, {180, 272}, QStringLiteral("New chat"), false, true},
        {"narrow window",
         {120, 300},
         {46, 10},
         QStringLiteral("Pop out to floating window and keep it on top"),
         false,
         false,
         true},
        {"narrow window, Japanese",
         {110, 300},
         {40, 10},
         QStringLiteral("フローティングウィンドウに切り離す"),
         false,
         false,
         true},
        {"window past the screen", {400, 300}, {372, 10}, QStringLiteral("Back to main window"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(c.window);
        if (c.offScreenRight)
            window.move(screen.right() + 1 - 300, screen.top() + 100);
        auto* button = new HoverIconButton(&window);
        button->move(c.button);
        button->setHelpText(c.text);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (c.offScreenRight) {
            // The window is not used until the window manager has left it partly off the screen.
            // If it never does, the assertion fails this case.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry().right() > screen.right(); }, 5000));
        }
        enter(button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->tooltip()->isShown(); }, 5000));
        DelayedTooltipBubble* bubble = button->tooltip()->bubble();
        ASSERT_NE(bubble, nullptr);
        // The bubble with its shadow inside the part of the window on the screen.
        QRect visible = window.rect();
        // Intersects the window with the screen, both in window coordinates, to get the part of
        // the window that is on screen.
        visible &= QRect(window.mapFromGlobal(screen.topLeft()), screen.size());
        EXPECT_TRUE(visible.contains(bubble->geometry()))
            << bubble->geometry().x() << "," << bubble->geometry().y() << " " << bubble->geometry().width() << "×"
            << bubble->geometry().height();
        const QRect rect = bubble->bubbleRect();
        const QRect target(button->pos(), button->size());
        if (c.above)
            EXPECT_LT(rect.bottom(), target.top());
        else
            EXPECT_GT(rect.top(), target.bottom());
        EXPECT_EQ(bubble->isWrapped(), c.wrapped);
        if (c.wrapped)
            EXPECT_GE(rect.height(), 2 * bubble->oneLineHeight() - 8);
        else
            EXPECT_EQ(rect.size(), bubble->bubbleSize());
        leave(button);
    }
}

}  // namespace

#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/HoverIconButton.h"

#include <QElapsedTimer>
#include <QEnterEvent>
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
        auto* layout = new QVBoxLayout(&window);
        scroll = new QScrollArea;
        layout->addWidget(scroll);
        auto* content = new QWidget;
        content->resize(300, 60);
        button = new HoverIconButton(content);
        button->move(120, 10);
        scroll->setWidget(content);
        window.show();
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
    const QPoint edge(14, 2);  // inside the fill, outside the symbol
    EXPECT_NE(button->grab().toImage().pixelColor(edge), QColor(255, 0, 0));
    enter(button);
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->grab().toImage().pixelColor(edge), QColor(255, 0, 0));
    // Rounded: the very corner stays clear.
    EXPECT_NE(button->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));
    leave(button);
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(hovered.count(), 2);

    QSignalSpy clicked(button, &QAbstractButton::clicked);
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
            if (plain.pixelColor(x, y) != QColor(255, 0, 0))
                ++symbolPixels;
            const QColor a = mirrored.pixelColor(x, y);
            const QColor b = reflected.pixelColor(x, y);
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
    EXPECT_GE(clock.elapsed(), 470);  // timers may fire up to 5 % early

    DelayedTooltipBubble* bubble = tooltip->bubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isVisible());
    // A child of the window, not of the scroll area that would clip it, and deaf to the mouse.
    EXPECT_EQ(bubble->parentWidget(), &f.window);
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect button(f.button->mapTo(&f.window, QPoint(0, 0)), f.button->size());
    const QRect rect = bubble->bubbleRect();
    EXPECT_EQ(rect.bottom(), button.bottom() + 26);
    EXPECT_LE(std::abs(rect.center().x() - button.center().x()), 1);
    // One line, wider than the button, never wrapped.
    EXPECT_GT(rect.width(), button.width());
    EXPECT_LT(rect.height(), 2 * 14 + 6);
    EXPECT_EQ(rect.width(), bubble->bubbleSize().width());

    leave(f.button);
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->isVisible(); }, 5000));
}

TEST(DelayedTooltip, LeavingEarlyOrAnEmptyTextShowsNothing) {
    Fixture f;
    f.button->setHelpText(QStringLiteral("Copy"));
    DelayedTooltip* tooltip = f.button->tooltip();
    enter(f.button);
    ASSERT_TRUE(tooltip->isShowPending());
    leave(f.button);
    EXPECT_FALSE(tooltip->isShowPending());
    TestSupport::spin(DelayedTooltip::showDelayMs + 200);  // past the show timer
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_TRUE(tooltip->bubble() == nullptr || !tooltip->bubble()->isVisible());

    // Entering again starts a new wait; hiding the button cancels it.
    enter(f.button);
    f.button->hide();
    EXPECT_FALSE(tooltip->isShowPending());

    f.button->show();
    f.button->setHelpText(QString());
    enter(f.button);
    TestSupport::spin(DelayedTooltip::showDelayMs + 200);  // past the show timer
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_TRUE(tooltip->bubble() == nullptr || !tooltip->bubble()->isVisible());
}

}  // namespace

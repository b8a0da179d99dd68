/*
 * Unit and on-screen tests for the assistant action button, the thinking sweep label and the
 * overlay scroller configuration. Geometry and colour rules are checked directly on unshown
 * widgets. Hover, timing and painting are checked on a shown ViewTestSupport window, driven by its
 * enter, leave and spin helpers and by QTest waits. The last test lays out all three widgets in
 * light and dark schemes and saves a screenshot of each.
 */
#include "ViewTestSupport.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/OverlayScrollerConfigurator.h"
#include "conversation_view/ThinkingSweepLabel.h"
#include "ui_kit/DelayedTooltip.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ViewTestSupport;

namespace {

// Collects what a widget is asked to repaint.
class PaintedRegion : public QObject {
public:
    // Union of every region the watched widget was asked to paint since the filter was installed;
    // it is never cleared.
    QRegion region;

protected:
    // Only observes: returning false lets each paint event still reach the watched widget.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

}  // namespace

namespace {

// Looks the key up in the shared localization manager, so the text follows whatever interface
// language is set when this runs.
QString text(const char* key) {
    return LocalizationManager::shared().localized(QString::fromLatin1(key));
}

// Font sizes 14 and 16 both give a 12 pt symbol, 20 gives 16 and 24 gives 20, while the button
// stays 28 by 28 throughout.
TEST(AssistantActionButton, SymbolFollowsTheFontSizeAndColoursFollowTheState) {
    const struct {
        qreal fontSize;
        qreal symbol;
    } sizes[] = {{14, 12}, {16, 12}, {20, 16}, {24, 20}};
    AssistantActionButton button;
    for (const auto& c : sizes) {
        button.setInputs({QStringLiteral("hand.thumbsup"), c.fontSize, false, false, QString(), ColorScheme::light});
        EXPECT_DOUBLE_EQ(button.symbolSize(), c.symbol) << c.fontSize;
        EXPECT_EQ(button.size(), QSize(28, 28));
    }
    // Symbol colour depends on both the active flag and the scheme; in this table the hover fill
    // depends only on the scheme.
    const struct {
        bool active;
        ColorScheme scheme;
        QColor symbol;
        QColor hover;
    } colours[] = {
        {true, ColorScheme::dark, QColor::fromRgbF(1, 1, 1, 0.95f), QColor::fromRgbF(1, 1, 1, 0.12f)},
        {true, ColorScheme::light, QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.95f), QColor::fromRgbF(0, 0, 0, 0.06f)},
        {false, ColorScheme::dark, QColor::fromRgbF(1, 1, 1, 0.55f), QColor::fromRgbF(1, 1, 1, 0.12f)},
        {false, ColorScheme::light, QColor::fromRgbF(0.38f, 0.40f, 0.44f), QColor::fromRgbF(0, 0, 0, 0.06f)},
    };
    for (const auto& c : colours) {
        button.setInputs({QStringLiteral("hand.thumbsup.fill"), 16, c.active, false, QString(), c.scheme});
        EXPECT_EQ(button.symbolColor(), c.symbol);
        EXPECT_EQ(button.hoverFill(), c.hover);
    }
    // The same help text is expected as both the tooltip text and the accessible name.
    button.setInputs({QStringLiteral("square.on.square"), 16, false, true, text("message.copy"), ColorScheme::light});
    EXPECT_TRUE(button.isMirrored());
    EXPECT_EQ(button.helpText(), QStringLiteral("复制"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("复制"));
}

TEST(AssistantActionButton, TooltipRestsHalfASecondAndShowsOneLine26Below) {
    Window window(ColorScheme::light, {400, 200});
    // The button sits inside a scroll area, so the test can show that the bubble is parented to
    // the window rather than to the clipped content.
    auto* scroll = new QScrollArea(&window);
    scroll->setGeometry(20, 20, 200, 80);
    auto* content = new QWidget;
    content->resize(180, 60);
    auto* button = new AssistantActionButton(
        {QStringLiteral("arrow.clockwise"), 16, false, false, text("message.regenerate"), ColorScheme::light}, content);
    button->move(40, 10);
    scroll->setWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DelayedTooltip* tooltip = button->tooltip();

    // Leaving before the wait is over shows nothing.
    enter(button);
    // Entering only arms the show timer; leaving before it fires must cancel it.
    ASSERT_TRUE(tooltip->isShowPending());
    leave(button);
    // Waits 150 ms beyond the show delay so that a show not cancelled by the leave would have
    // happened.
    spin(DelayedTooltip::showDelayMs + 150);  // past the show timer
    EXPECT_FALSE(tooltip->isShown());

    QElapsedTimer clock;
    clock.start();
    enter(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tooltip->isShown(); }, 5000));
    // The 470 ms lower bound gives the half-second rest 30 ms of slack for the timer.
    EXPECT_GE(clock.elapsed(), 470);
    DelayedTooltipBubble* bubble = tooltip->bubble();
    ASSERT_TRUE(bubble && bubble->isVisible());
    EXPECT_EQ(bubble->parentWidget(), &window);  // above the scroll area, not clipped by it
    const QRect buttonRect(button->mapTo(&window, QPoint(0, 0)), button->size());
    // The bubble's bottom edge is 26 px below the button's bottom edge, and its centre is within 1
    // px of the button's centre horizontally.
    EXPECT_EQ(bubble->bubbleRect().bottom(), buttonRect.bottom() + 26);
    EXPECT_LE(std::abs(bubble->bubbleRect().center().x() - buttonRect.center().x()), 1);
    // One line of the 11 pt system font, rounded up, plus 6 px.
    EXPECT_EQ(bubble->bubbleRect().height(), qCeil(QFontMetricsF(AppFont::systemFont(11)).height()) + 6);
    leave(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->isVisible(); }, 5000));

    // An empty help text never shows, however long the pointer rests.
    button->setInputs({QStringLiteral("arrow.clockwise"), 16, false, false, QString(), ColorScheme::light});
    enter(button);
    spin(DelayedTooltip::showDelayMs + 200);  // past the show timer
    EXPECT_FALSE(bubble->isVisible());
}

TEST(ThinkingSweepLabel, TheBandLiesOutsideTheTextAtBothEndsOfTheSweep) {
    for (const qreal width : {8.0, 47.0, 120.0, 400.0}) {
        // Example: for width 8 the band is max(10.8, 64) = 64 wide, and for width 400 it is 540.
        // The band is always 2 px taller than the 20 px label.
        const QRectF start = ThinkingSweepLabel::bandRect(width, 20, ThinkingSweepLabel::sweepStart);
        const QRectF end = ThinkingSweepLabel::bandRect(width, 20, ThinkingSweepLabel::sweepEnd);
        // At sweepStart the band ends at or before x = 0, and at sweepEnd it starts at or after
        // the text width, so neither end tints a glyph.
        EXPECT_LE(start.right(), 0) << width;
        EXPECT_GE(end.left(), width) << width;
        EXPECT_DOUBLE_EQ(start.width(), std::max(1.35 * width, 64.0));
        EXPECT_DOUBLE_EQ(start.height(), 22);
    }
}

TEST(ThinkingSweepLabel, SweepsOnlyWhileActive) {
    Window window(ColorScheme::dark, {300, 60});
    auto* label = new ThinkingSweepLabel(&window);
    label->setInputs({text("message.reasoning.thinking"), 15.5, false, ColorScheme::dark});
    label->move(10, 10);
    label->resize(label->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No animation object exists until the label is made active.
    EXPECT_EQ(label->sweepAnimation(), nullptr);
    const QImage plain = label->grab().toImage();

    label->setInputs({text("message.reasoning.thinking"), 15.5, true, ColorScheme::dark});
    ASSERT_NE(label->sweepAnimation(), nullptr);
    // A loop count of -1 repeats forever; one pass takes 2400 ms and starts at sweepStart.
    EXPECT_EQ(label->sweepAnimation()->loopCount(), -1);
    EXPECT_EQ(label->sweepAnimation()->duration(), 2400);
    EXPECT_EQ(label->sweepAnimation()->startValue().toReal(), ThinkingSweepLabel::sweepStart);
    // Pausing stops the animation from overwriting the progress values set by hand below.
    label->sweepAnimation()->pause();
    for (const qreal edge : {ThinkingSweepLabel::sweepStart, ThinkingSweepLabel::sweepEnd}) {
        label->setSweepProgress(edge);
        // At either end of the sweep the image must match the inactive one pixel for pixel.
        EXPECT_EQ(label->grab().toImage(), plain) << edge;
    }
    label->setSweepProgress(0.4);
    EXPECT_NE(label->grab().toImage(), plain);

    // Switching off settles back to the far left and draws no band at all.
    label->setInputs({text("message.reasoning.thinking"), 15.5, false, ColorScheme::dark});
    // Waits because turning the sweep off may take some time to settle back to sweepStart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->sweepProgress() == ThinkingSweepLabel::sweepStart; }, 5000));
    EXPECT_EQ(label->grab().toImage(), plain);
}

TEST(OverlayScrollerConfigurator, ThinVerticalBarOnlyAsNeededAndNoHorizontalOne) {
    // A null area must be accepted without effect.
    OverlayScrollerConfigurator::configure(nullptr);  // nothing to configure
    Window window(ColorScheme::light, {300, 300});
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 300, 300);
    auto* content = new QWidget;
    content->resize(280, 100);
    area->setWidget(content);
    OverlayScrollerConfigurator::configure(area);
    // Repeating the configuration must not add a second overlay bar; the child count below checks
    // this.
    OverlayScrollerConfigurator::configure(area);  // a second run changes nothing
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->findChildren<OverlayScrollBar*>().size(), 1);
    OverlayScrollBar* bar = OverlayScrollerConfigurator::overlayBar(area);
    ASSERT_NE(bar, nullptr);
    // With 100 px of content in a 300 px area nothing scrolls, so the bar stays hidden until the
    // content grows to 900 px.
    EXPECT_FALSE(bar->isVisible());
    content->resize(280, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
    EXPECT_EQ(bar->width(), OverlayScrollBar::thickness);
    EXPECT_EQ(bar->geometry().right(), area->viewport()->geometry().right());
    // Over the content: the viewport keeps its full width.
    EXPECT_EQ(area->viewport()->width(), 300 - 2 * area->frameWidth());
    // The overlay bar and the area's own vertical bar mirror each other's value in both
    // directions.
    area->verticalScrollBar()->setValue(200);
    EXPECT_EQ(bar->value(), 200);
    bar->setValue(50);
    EXPECT_EQ(area->verticalScrollBar()->value(), 50);
    // The bar repaints only around its handle, so where the handle moves to must be repainted.
    QTest::qWait(50);
    PaintedRegion painted;
    bar->installEventFilter(&painted);
    const QRect from = bar->handleRect().toAlignedRect();
    // Widening the range at the same value moves and shrinks the handle without any scrolling.
    bar->setRange(0, 1200);
    const QRect to = bar->handleRect().toAlignedRect();
    ASSERT_NE(from, to);
    EXPECT_TRUE(QTest::qWaitFor([&] { return (QRegion(to) - painted.region).isEmpty(); }, 5000));
    // The old handle area must also be repainted, or a stale image of the handle would remain
    // there.
    EXPECT_TRUE((QRegion(from) - painted.region).isEmpty());
}

TEST(ChatWidgets, Screenshots) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Window window(scheme, {360, 140});
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        column->addLayout(row);
        // Adds a 16 pt button, built in the current scheme, to the row and returns it so that
        // hover can be driven on it later.
        const auto add = [&](const char* symbol, bool active, bool mirrored, const char* help) {
            auto* button =
                new AssistantActionButton({QString::fromLatin1(symbol), 16, active, mirrored, text(help), scheme});
            row->addWidget(button);
            return button;
        };
        add("square.on.square", false, true, "message.copy");
        AssistantActionButton* hovered = add("text.insert", false, false, "message.backfill");
        add("hand.thumbsup.fill", true, false, "message.like");
        add("hand.thumbsdown", false, false, "message.dislike");
        AssistantActionButton* withTooltip = add("arrow.clockwise", false, false, "message.regenerate");
        row->addStretch(1);
        column->addSpacing(30);
        auto* label = new ThinkingSweepLabel;
        label->setInputs({text("message.reasoning.thinking"), 15.5, true, scheme});
        column->addWidget(label);
        column->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The sweep is frozen at 0.45 so the band is caught across the glyphs in the screenshot.
        label->sweepAnimation()->pause();
        label->setSweepProgress(0.45);
        enter(withTooltip);
        ASSERT_TRUE(QTest::qWaitFor([&] { return withTooltip->tooltip()->isShown(); }, 5000));
        // Waits for the bubble's fade-in to reach full opacity, so the screenshot never catches it
        // half-transparent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return withTooltip->tooltip()->bubble()->opacity() >= 1; }, 5000));
        // The grab happens right after entering, well within the show delay, so only the hover
        // fill of this button appears.
        enter(hovered);  // hovered, but grabbed before its own tooltip is due
        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("chat-widgets"), scheme));
    }
}

}  // namespace

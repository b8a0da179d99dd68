/*
 * Exercises the frame arithmetic without any window: the default frame derived from a visible
 * area, the four half-area snaps, and the saved text form read back or refused.
 */
#include "app/FloatingPanelFrame.h"

#include <gtest/gtest.h>

using namespace FloatingPanelFrame;

TEST(FloatingPanelFrameTest, DefaultFrameIsRaisedToTheMinimumThenPlaced) {
    const struct {
        QRectF visible;
        QRectF expected;
    } cases[] = {
        {{0, 0, 1280, 1024}, {626, 102.4, 630, 819.2}},
        {{0, 25, 1440, 875}, {786, 112.5, 630, 700}},
        {{0, 0, 3000, 1000}, {2226, 100, 750, 800}},
        // Never larger than the visible area.
        {{0, 0, 600, 400}, {0, 0, 600, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultFrame(c.visible), c.expected) << c.visible.width();
}

// Left and right take half the width, 720 each. Top and bottom are 480 high rather than half of
// 875, so bottom starts at 25 + 875 - 480 = 420.
TEST(FloatingPanelFrameTest, SnapsKeepTheirEdge) {
    const QRectF v(0, 25, 1440, 875);
    EXPECT_EQ(snapFrame(Edge::left, v), QRectF(0, 25, 720, 875));
    EXPECT_EQ(snapFrame(Edge::right, v), QRectF(720, 25, 720, 875));
    EXPECT_EQ(snapFrame(Edge::top, v), QRectF(0, 25, 1440, 480));
    EXPECT_EQ(snapFrame(Edge::bottom, v), QRectF(0, 420, 1440, 480));
}

TEST(FloatingPanelFrameTest, SavedStringsRoundTripAndBadOnesAreRefused) {
    EXPECT_EQ(toString(QRectF(100, 100, 800, 600)), QStringLiteral("{{100, 100}, {800, 600}}"));
    EXPECT_EQ(toString(QRectF(786, 112.5, 630, 700)), QStringLiteral("{{786, 112.5}, {630, 700}}"));
    EXPECT_EQ(fromString(QStringLiteral("{{100, 100}, {800, 600}}")), QRectF(100, 100, 800, 600));
    // Spaces are optional when parsing.
    EXPECT_EQ(fromString(QStringLiteral("{{0,25},{720,875}}")), QRectF(0, 25, 720, 875));
    for (const QString& bad :
         {QStringLiteral("{{100, 100}, {0, 600}}"), QStringLiteral("{{1, 2}, {3}}"), QStringLiteral("garbage"),
          QString(), QStringLiteral("{{nan, 1}, {2, 3}}"), QStringLiteral("{{1, 1}, {1e400, 3}}")})
        EXPECT_FALSE(fromString(bad).has_value()) << bad.toStdString();
}

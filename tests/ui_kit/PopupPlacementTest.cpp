/*
 * Checks PopupPlacement::place against a table of anchors and popup sizes on a 1280×1024 screen
 * with a 4-pixel gap, covering where the popup goes below, flips above, takes the roomier side or
 * is pushed back onto the screen. Each case gives the expected top-left corner and edge, and every
 * popup no taller than the screen must lie wholly on it. A last check uses a screen offset from
 * the origin.
 */
#include "ui_kit/PopupPlacement.h"

#include <gtest/gtest.h>

namespace {

using Edge = PopupPlacement::Edge;
using Alignment = PopupPlacement::Alignment;

// Below at 500+28+4=532 fits (532+120≤1024); moving the anchor down one pixel gives 905+120=1025,
// so it flips above to 873−4−120=749.
TEST(PopupPlacement, BelowWhereItFitsElseAboveElseTheRoomierSideAlwaysOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const struct {
        const char* name;
        QRect anchor;
        QSize size;
        Alignment alignment;
        QPoint topLeft;
        Edge edge;
    } cases[] = {
        {"room below", {100, 500, 80, 28}, {240, 120}, Alignment::leading, {100, 532}, Edge::below},
        {"ends exactly at the bottom", {100, 872, 80, 28}, {240, 120}, Alignment::leading, {100, 904}, Edge::below},
        {"one pixel short below: above", {100, 873, 80, 28}, {240, 120}, Alignment::leading, {100, 749}, Edge::above},
        {"at the bottom edge", {100, 990, 80, 28}, {240, 160}, Alignment::leading, {100, 826}, Edge::above},
        {"neither side: the roomier one, on the screen",
         {100, 300, 80, 28},
         {240, 900},
         Alignment::leading,
         {100, 124},
         Edge::below},
        {"neither side, more room above", {100, 700, 80, 28}, {240, 900}, Alignment::leading, {100, 0}, Edge::above},
        {"taller than the screen: from its top",
         {100, 700, 80, 28},
         {240, 1200},
         Alignment::leading,
         {100, 0},
         Edge::above},
        {"past the right edge: moved left",
         {1200, 500, 60, 28},
         {240, 120},
         Alignment::leading,
         {1040, 532},
         Edge::below},
        {"centred", {600, 500, 40, 28}, {240, 120}, Alignment::centre, {500, 532}, Edge::below},
        {"centred at the left edge", {10, 500, 40, 28}, {240, 120}, Alignment::centre, {0, 532}, Edge::below},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Centred cases: 600+40/2−240/2=500, while 10+20−120=−90 is clamped to 0.
        const PopupPlacement::Result result = PopupPlacement::place(c.anchor, c.size, screen, 4, c.alignment);
        EXPECT_EQ(result.topLeft, c.topLeft);
        EXPECT_EQ(result.edge, c.edge);
        // A 1200-pixel popup cannot fit the 1024-pixel screen, so containment is checked only for
        // the others.
        if (c.size.height() <= screen.height()) {
            EXPECT_TRUE(screen.contains(result.rect(c.size)));
        }
    }
    // A screen that does not start at the origin (a second monitor).
    const QRect right(1280, 0, 1920, 1080);
    // x is pulled in to 3200−240=2960 and, with 1072+120 past 1080, y flips above to
    // 1040−4−120=916.
    EXPECT_EQ(PopupPlacement::place({3150, 1040, 40, 28}, {240, 120}, right).topLeft, QPoint(2960, 916));
}

}  // namespace

/*
 * Tests that WindowPlacementGuard::keepOnScreen returns no frame when a window overlaps a screen
 * by at least 4 square points. Otherwise it returns a frame centred on the preferred screen, or on
 * the main screen, grown to 320 x 240 or the minimum size and held to the area.
 */
#include "desktop/WindowPlacementGuard.h"

#include <gtest/gtest.h>

namespace {

// Centring 500 x 400 here gives (1440-500)/2 = 470 and (875-400)/2 = 237.5.
const QRectF screenA(0, 0, 1440, 875);
// Centring 500 x 400 here gives 1440+(1920-500)/2 = 2150 and (1050-400)/2 = 325.
const QRectF screenB(1440, 0, 1920, 1050);

struct Case {
    const char* name;
    QRectF frame;
    QSizeF minimumSize;
    std::optional<qsizetype> preferred;
    std::optional<QRectF> expected;  // none: the window stays
};

TEST(WindowPlacementGuardTest, KeepsWindowsOnScreen) {
    const Case cases[] = {
        {"fully on screen, not centred, stays", {10, 10, 500, 400}, {}, {}, std::nullopt},
        {"2 x 2 overlap (4 square points) stays", {-498, 873, 500, 400}, {}, {}, std::nullopt},
        {"1 x 3 overlap (3 square points) moves", {-499, 872, 500, 400}, {}, {}, QRectF(470, 237.5, 500, 400)},
        {"small window grows to 320 x 240, centred", {-900, -900, 200, 100}, {}, {}, QRectF(560, 317.5, 320, 240)},
        {"minimum size wins over the floor", {-900, -900, 200, 100}, {400, 300}, {}, QRectF(520, 287.5, 400, 300)},
        {"oversize lands exactly on the area", {5000, 5000, 3000, 2000}, {}, {}, screenA},
        {"preferred screen beats the main one", {-900, -900, 500, 400}, {}, 1, QRectF(2150, 325, 500, 400)},
        {"preferred out of range falls back to main", {-900, -900, 500, 400}, {}, 7, QRectF(470, 237.5, 500, 400)},
    };
    for (const Case& c : cases) {
        // The trailing 0 makes screenA the main screen, which the out-of-range preferred index
        // falls back to.
        EXPECT_EQ(WindowPlacementGuard::keepOnScreen(c.frame, c.minimumSize, {screenA, screenB}, c.preferred, 0),
                  c.expected)
            << c.name;
    }
    // With no screens and no main screen, even a frame far off screen gets no new frame.
    EXPECT_EQ(WindowPlacementGuard::keepOnScreen({-900, -900, 10, 10}, {}, {}, std::nullopt, std::nullopt),
              std::nullopt);
}

TEST(WindowPlacementGuardTest, FittedFrameClampsToAnAreaSmallerThanTheFloor) {
    // A 300 x 200 area is below the 320 x 240 floor, so the frame becomes the area itself.
    EXPECT_EQ(WindowPlacementGuard::fittedFrame({0, 0, 100, 100}, {}, {50, 60, 300, 200}), QRectF(50, 60, 300, 200));
}

}  // namespace

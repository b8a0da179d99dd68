#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Keeps windows reachable: a window whose frame lies off every screen is moved back, centred
// on a chosen screen. Pure geometry over frames and the screens' available areas; the window
// bridges apply it to real windows.
namespace WindowPlacementGuard {

// A fitted frame is never smaller than this (unless the screen is).
constexpr QSizeF minimumFittedSize{320, 240};
// A frame counts as on screen when it overlaps an available area by this many square points.
constexpr double visibleOverlapArea = 4;

// The area a frame shares with an available area; 0 when they do not overlap.
double overlapArea(const QRectF& frame, const QRectF& visibleFrame);

// The frame centred in the available area, at least as large as it was, as its minimum size
// and as 320 × 240, and never larger than the area.
QRectF fittedFrame(const QRectF& frame, const QSizeF& minimumSize, const QRectF& visibleFrame);

// Where the window must go, or none when it is on screen already (or there are no screens).
// The target is the preferred screen's area, else the main screen's, else the first.
std::optional<QRectF> keepOnScreen(const QRectF& frame, const QSizeF& minimumSize, const QList<QRectF>& visibleFrames,
                                   std::optional<qsizetype> preferredScreen, std::optional<qsizetype> mainScreen);

}  // namespace WindowPlacementGuard

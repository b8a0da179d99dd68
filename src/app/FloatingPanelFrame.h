#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// Where the floating panel goes, as geometry in Qt's top-left screen coordinates: its default
// frame, its half-screen snaps and the saved frame's string form. The window system applies
// the minimum size to every resize, so frames are raised to it (never beyond the visible
// area) before they are placed; a snap keeps the edge it snaps to.
namespace FloatingPanelFrame {

enum class Edge { top, bottom, left, right };

inline const QString savedFrameKey = QStringLiteral("zumvel.floating_panel.user_frame.v1");
constexpr QSizeF minimumSize{630, 480};
// The visible area assumed when there is no screen at all.
constexpr QRectF fallbackVisibleFrame{220, 180, 780, 630};
constexpr double rightMargin = 24;

// A quarter of the width and four fifths of the height of the visible area V, raised to the
// minimum; 24 from V's right edge, its bottom a tenth of V's height above V's bottom.
QRectF defaultFrame(const QRectF& visibleFrame);
// The half of V at the edge, raised to the minimum and kept against that edge.
QRectF snapFrame(Edge edge, const QRectF& visibleFrame);
// "{{x, y}, {w, h}}".
QString toString(const QRectF& frame);
// The frame of such a string, normalised; none unless it parses with a positive size.
std::optional<QRectF> fromString(const QString& text);

}  // namespace FloatingPanelFrame

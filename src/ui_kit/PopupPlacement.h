#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a popup opens beside the control that opened it, so that the whole popup lies on the
// screen: below the control when it fits there, else above it when it fits there, else on the
// side with more room; then moved sideways (and, when it fits neither side, up or down) into the
// screen's available area. The rectangles share one coordinate system: global ones for a popup
// window, a window's own for a child widget that floats over its content.
class PopupPlacement {
public:
    enum class Edge { below, above };
    enum class Alignment {
        leading,  // the popup's left edge on the anchor's left edge
        centre,   // the popup centred on the anchor
    };

    struct Result {
        QPoint topLeft;
        Edge edge = Edge::below;
        QRect rect(const QSize& size) const { return {topLeft, size}; }
        friend bool operator==(const Result&, const Result&) = default;
    };

    // The popup of `size` beside `anchor`, `gap` away from it, inside `available`.
    static Result place(const QRect& anchor, const QSize& size, const QRect& available, int gap = 4,
                        Alignment alignment = Alignment::leading);
    // The widget's rectangle in global coordinates.
    static QRect globalRect(const QWidget& widget);
    // The available area (without panels and docks) of the screen under a global rectangle's
    // centre; the primary screen's when no screen lies there.
    static QRect availableGeometry(const QRect& globalRect);
};

/*
 * Computes the floating panel's frames and turns a saved frame into text and back. Both
 * defaultFrame and snapFrame pass their target size through raisedToMinimum, then place it against
 * the normalised visible area. fromString accepts only text that yields finite coordinates and a
 * positive size.
 */
#include "app/FloatingPanelFrame.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace FloatingPanelFrame {

namespace {

// Each side is raised to the minimum, but never past the visible area, and is never shrunk. For a
// width of 200, an area 1000 wide gives max(200, min(630, 1000)) = 630, and an area 500 wide gives
// 500.
QSizeF raisedToMinimum(const QSizeF& size, const QRectF& visibleFrame) {
    return {std::max(size.width(), std::min(minimumSize.width(), visibleFrame.width())),
            std::max(size.height(), std::min(minimumSize.height(), visibleFrame.height()))};
}

QString number(double value) {
    return QString::number(value, 'g', 15);
}

}  // namespace

QRectF defaultFrame(const QRectF& visibleFrame) {
    const QRectF v = visibleFrame.normalized();
    const QSizeF size = raisedToMinimum({0.25 * v.width(), 0.8 * v.height()}, v);
    const double x = v.right() - rightMargin - size.width();
    const double y = v.bottom() - 0.1 * v.height() - size.height();
    // A frame raised to the minimum on a small area still starts inside it.
    return {std::max(x, v.left()), std::max(y, v.top()), size.width(), size.height()};
}

QRectF snapFrame(Edge edge, const QRectF& visibleFrame) {
    const QRectF v = visibleFrame.normalized();
    const bool horizontalHalf = edge == Edge::top || edge == Edge::bottom;
    // Top and bottom snaps take the full width and half the height; left and right take half the
    // width and the full height. For example, a left snap in a 1440×900 area gives 720×900.
    const QSizeF half = horizontalHalf ? QSizeF(v.width(), v.height() / 2) : QSizeF(v.width() / 2, v.height());
    const QSizeF size = raisedToMinimum(half, v);
    switch (edge) {
        case Edge::top:
            return {v.left(), v.top(), size.width(), size.height()};
        case Edge::bottom:
            return {v.left(), v.bottom() - size.height(), size.width(), size.height()};
        case Edge::left:
            return {v.left(), v.top(), size.width(), size.height()};
        case Edge::right:
            return {v.right() - size.width(), v.top(), size.width(), size.height()};
    }
    // Reached only for an Edge value outside the four named ones; the whole visible area is
    // returned.
    return v;
}

QString toString(const QRectF& frame) {
    const QRectF r = frame.normalized();
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

std::optional<QRectF> fromString(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = match.captured(i + 1).toDouble(&ok);
        // The character class also admits text such as "1.2.3", so the ok flag and the finiteness
        // check reject it here.
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    // Normalising turns a negative width or height positive by moving the origin, so the check
    // below refuses only a zero side.
    const QRectF frame = QRectF(values[0], values[1], values[2], values[3]).normalized();
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    return frame;
}

}  // namespace FloatingPanelFrame

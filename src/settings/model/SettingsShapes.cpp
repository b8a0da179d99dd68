/*
 * Builds the painter paths of the settings' look and fills or strokes them; paintCard joins
 * continuousRoundedRect, fill and stroke into one card.
 */
#include "settings/model/SettingsShapes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace SettingsShapes {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // The radius is clamped to half the shorter side: a 40×20 rect with radius 14 gives r = 10.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each corner starts 1.28 r before the corner and bends with one cubic whose handles
    // reach close to the corner, so the curvature grows gently from the straight side.
    const qreal e = std::min(r * 1.28, std::min(rect.width(), rect.height()) / 2);
    // The handles lie 0.3 e in from the corner: with r = 10 in a 40×20 rect, e = min(12.8, 10) =
    // 10 and c = 3.
    const qreal c = e * 0.3;
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    // The outline runs clockwise from the top side's start, a straight side and then a corner
    // cubic in turn, back to the start.
    path.moveTo(l + e, t);
    path.lineTo(rr - e, t);
    path.cubicTo(rr - c, t, rr, t + c, rr, t + e);
    path.lineTo(rr, b - e);
    path.cubicTo(rr, b - c, rr - c, b, rr - e, b);
    path.lineTo(l + e, b);
    path.cubicTo(l + c, b, l, b - c, l, b - e);
    path.lineTo(l, t + e);
    path.cubicTo(l, t + c, l + c, t, l + e, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

void fill(QPainter& painter, const QPainterPath& path, const QColor& color) {
    painter.fillPath(path, color);
}

void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, qreal width) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(path, pen);
}

void paintCard(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fillColor, const QColor& outline) {
    // The half-pixel inset keeps the 1-wide stroke, centred on the outline, wholly inside bounds.
    const QPainterPath shape = continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    fill(painter, shape, fillColor);
    stroke(painter, shape, outline, 1);
}

}  // namespace SettingsShapes

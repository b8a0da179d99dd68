/*
 * Draws a few named symbols as round-capped lines in one colour, on a square grid of fractions
 * fitted centred into the box; stop.fill alone is a filled rounded square. The painter's state is
 * saved and restored around the drawing, so the caller's pen, brush and hints come back unchanged.
 */
#include "floating_panel/ComposerSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace ComposerSymbols {

void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, double weight) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side decides: a 20×14 box gives a 14 square centred in it, so a symbol keeps its
    // shape in any box.
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPen pen(color, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Maps a fraction of the square to a point: (0.5, 0.15) in a 20 square at (0, 0) is (10, 3).
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    QPainterPath path;
    if (name == QLatin1String("plus")) {
        path.moveTo(at(0.5, 0.15));
        path.lineTo(at(0.5, 0.85));
        path.moveTo(at(0.15, 0.5));
        path.lineTo(at(0.85, 0.5));
    } else if (name == QLatin1String("chevron.down")) {
        path.moveTo(at(0.2, 0.35));
        path.lineTo(at(0.5, 0.65));
        path.lineTo(at(0.8, 0.35));
    } else if (name == QLatin1String("chevron.right")) {
        path.moveTo(at(0.35, 0.2));
        path.lineTo(at(0.65, 0.5));
        path.lineTo(at(0.35, 0.8));
    } else if (name == QLatin1String("checkmark")) {
        path.moveTo(at(0.15, 0.55));
        path.lineTo(at(0.4, 0.8));
        path.lineTo(at(0.85, 0.25));
    } else if (name == QLatin1String("arrow.up")) {
        path.moveTo(at(0.5, 0.85));
        path.lineTo(at(0.5, 0.15));
        path.moveTo(at(0.2, 0.45));
        path.lineTo(at(0.5, 0.15));
        path.lineTo(at(0.8, 0.45));
    } else if (name == QLatin1String("xmark")) {
        path.moveTo(at(0.25, 0.25));
        path.lineTo(at(0.75, 0.75));
        path.moveTo(at(0.75, 0.25));
        path.lineTo(at(0.25, 0.75));
    } else if (name == QLatin1String("stop.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(at(0.15, 0.15), at(0.85, 0.85)), s * 0.12, s * 0.12);
    }
    // For stop.fill, and for an unknown name, the path is empty and draws nothing.
    painter.drawPath(path);
    painter.restore();
}

}  // namespace ComposerSymbols

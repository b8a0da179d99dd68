#include "updates/views/UpdateShadow.h"

#include <QPainter>

#include <cmath>

namespace UpdateShadow {

void paint(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& color, qreal radius,
           QPointF offset) {
    // Concentric rounded shapes whose opacities add up to the colour in the middle and fade out
    // over the radius: a cheap blur that needs no offscreen image.
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = std::max(4, static_cast<int>(radius / 2));
    const QRectF base = shape.translated(offset);
    for (int i = steps; i >= 1; --i) {
        const qreal grow = radius * i / steps;
        QColor layer = color;
        layer.setAlphaF(color.alphaF() / steps);
        painter.setBrush(layer);
        const QRectF r =
            base.adjusted(-grow, -grow, grow, grow).adjusted(radius / 2, radius / 2, -radius / 2, -radius / 2);
        const qreal corner = std::max<qreal>(0, cornerRadius + grow - radius / 2);
        painter.drawRoundedRect(r, corner, corner);
    }
    painter.restore();
}

}  // namespace UpdateShadow

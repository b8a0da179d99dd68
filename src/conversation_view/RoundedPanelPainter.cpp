#include "conversation_view/RoundedPanelPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Below the raster engine's threshold for handing a blend to its threads.
constexpr int kStripRows = 64;
// The corners give several spans a row; a band of this many rows stays below it too.
constexpr int kCornerBandRows = 6;

}  // namespace

void RoundedPanelPainter::paint(QPainter& painter, const QRect& area, qreal radius, const QColor& fill,
                                const std::optional<QColor>& border, const QRect& exposed) {
    if (area.isEmpty())
        return;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(area), radius, radius);
    // The outline lies just inside the edge, so it lands on whole pixels.
    QPainterPath edge;
    QPen pen(border.value_or(QColor()), 1);
    if (border) {
        edge.addRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    }
    const int top = area.top();
    const int bottom = area.top() + area.height();  // one past the last row
    const int corner = std::min(int(std::ceil(radius)) + 1, (area.height() + 1) / 2);

    auto paintPaths = [&](int from, int to) {
        const QRect band = QRect(area.left(), from, area.width(), to - from) & exposed;
        if (band.isEmpty())
            return;
        painter.save();
        painter.setClipRect(band, Qt::IntersectClip);
        painter.fillPath(outline, fill);
        if (border) {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(edge);
        }
        painter.restore();
    };
    for (int y = top; y < top + corner; y += kCornerBandRows)
        paintPaths(y, std::min(y + kCornerBandRows, top + corner));
    // Whole pixels between the corners: the path covers every one of them fully, so plain
    // rectangles give the same pixels.
    for (int y = top + corner; y < bottom - corner; y += kStripRows) {
        const int rows = std::min(kStripRows, bottom - corner - y);
        const QRect strip(area.left(), y, area.width(), rows);
        if (!strip.intersects(exposed))
            continue;
        painter.fillRect(strip, fill);
        if (border) {
            painter.fillRect(QRect(area.left(), y, 1, rows), *border);
            painter.fillRect(QRect(area.right(), y, 1, rows), *border);
        }
    }
    for (int y = std::max(bottom - corner, top + corner); y < bottom; y += kCornerBandRows)
        paintPaths(y, std::min(y + kCornerBandRows, bottom));
}

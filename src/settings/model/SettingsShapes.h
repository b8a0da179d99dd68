#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// The shapes of the settings' look: rounded rectangles with smooth (continuous)
// corners, capsules, and strokes centred on a shape's outline.
namespace SettingsShapes {

// A rounded rectangle whose corners ease into the sides instead of meeting them at a
// circle's tangent.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);
QPainterPath capsule(const QRectF& rect);
void fill(QPainter& painter, const QPainterPath& path, const QColor& color);
// Butt caps, miter joins, miter limit 10.
void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, qreal width);
// A card filling bounds: a continuous rounded rectangle, filled, with a 1-wide outline drawn
// inside bounds.
void paintCard(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill, const QColor& outline);

}  // namespace SettingsShapes

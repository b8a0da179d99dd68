#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

// A soft shadow under a rounded shape: the shape, blurred by `radius`, moved by `offset`.
namespace UpdateShadow {

void paint(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& color, qreal radius,
           QPointF offset);

}  // namespace UpdateShadow

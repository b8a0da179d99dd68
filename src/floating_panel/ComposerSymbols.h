#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// The composer's line symbols ("plus", "chevron.down", "chevron.right", "checkmark",
// "arrow.up", "stop.fill", "xmark"), drawn centred in a box in one colour.
namespace ComposerSymbols {
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, double weight = 1.6);
}

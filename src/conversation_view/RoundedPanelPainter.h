#pragma once

#include <QColor>
#include <QRect>

#include <optional>

class QPainter;

// Paints the rounded panels of the message list (cards, user bubbles): the pixels of filling
// the rounded rectangle and stroking a 1-pixel border just inside its edge, antialiased.
//
// The raster engine hands a blend of more than about 96 rows to its worker threads and waits
// for them; on a busy machine the wait for those threads costs more than the blend itself, on
// every paint of a tall panel. So the straight middle of the panel is filled in strips short
// enough to be blended on the painting thread, and only the rows the corners touch go through
// the rounded paths, in short bands as well.
namespace RoundedPanelPainter {

void paint(QPainter& painter, const QRect& area, qreal radius, const QColor& fill, const std::optional<QColor>& border,
           const QRect& exposed);

}  // namespace RoundedPanelPainter

#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The symbol set drawn for Zumvel: one SVG per symbol name ("checkmark", "square.on.square",
// "chevron.down", …) in the resources, drawn in black and tinted when painted. GUI thread.
namespace SymbolIcons {

bool contains(const QString& name);
QStringList names();

// The symbol at a size in logical pixels and a device pixel ratio, filled with the colour,
// mirrored left to right when asked. A null image for an unknown name.
QImage image(const QString& name, const QSize& size, qreal devicePixelRatio, const QColor& color,
             bool mirrored = false);

// Draws the symbol into the rectangle (centred square of its smaller side); an unknown name draws
// nothing. Mirroring is a horizontal scale of -1 about the rectangle's centre.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, bool mirrored = false);

}  // namespace SymbolIcons

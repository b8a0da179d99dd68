#pragma once

#include "config/ColorScheme.h"

#include <QColor>
#include <QFont>

// The colours and fonts of the main window's screens that are not shared palette entries.
namespace MainWindowStyle {

QColor white(qreal alpha);
QColor black(qreal alpha);
QColor surface(ColorScheme scheme);
// White in the dark scheme, the primary text colour otherwise.
QColor primary(ColorScheme scheme);
// White at 0.55 in the dark scheme, the secondary text colour otherwise.
QColor secondary(ColorScheme scheme);
// The login screen's quiet text: (0.69, 0.72, 0.77) dark, (0.42, 0.47, 0.54) light, at 0.82.
QColor muted(ColorScheme scheme);
QColor systemRed(ColorScheme scheme);
// The red of a destructive menu item: a deeper red on the light menu and a lighter one on the
// dark, so the item reads at 4.5:1 or better where the bright red does not.
QColor destructiveMenuText(ColorScheme scheme);
// The desktop's general font at a size (one logical pixel per point) and weight.
QFont textFont(qreal size, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);

}  // namespace MainWindowStyle

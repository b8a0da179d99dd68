#pragma once

#include <QFont>

// Every font of the windows and of the styled conversation text is made here, so that a size s
// (one logical pixel per design point) draws s logical pixels tall on any screen. Qt reads point
// sizes at the screen's logical DPI (96 on X11), so a bare setPointSizeF(s) would draw 4/3 s.
//
// The DPI is read once, on the GUI thread, while the application object exists; afterwards every
// function may run on any thread (the conversation pre-renders text on worker threads).
namespace AppFont {

// The primary screen's logical vertical DPI, read once; 96 before it can be read.
qreal logicalDpi();
// Reads the DPI now when it has not been read; call on the GUI thread before worker threads
// make fonts. Font makers called on the GUI thread read it themselves.
void captureLogicalDpi();

// The point size that draws `size` logical pixels.
qreal pointSizeFor(qreal size);
// Gives the font the size `size` in logical pixels (fractions kept).
void setSize(QFont& font, qreal size);
// The desktop's general font at a size and weight.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The desktop's fixed-pitch font at a size.
QFont monospaceFont(qreal size);
// The font for one text, with first in its families the fallback family that has every character
// of the text, where the font itself lacks some (Chinese or Japanese beside Latin letters in a
// font with no CJK glyphs): at text sizes a line drawn in two faces shows the fallback's CJK
// strokes visibly heavier than the font's Latin ones, as if in two weights. The font as it is
// when it has every character, or when no family the text falls back to has them all.
QFont inOneFamily(const QFont& font, const QString& text);

}  // namespace AppFont

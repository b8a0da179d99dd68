#pragma once

#include <QFontMetricsF>
#include <QString>

// The advance of the widest piece of `text` that a wrapping line may not split, by the line-break
// rules a word-wrapping label follows: words, and in Chinese and Japanese a character together
// with the punctuation the rules keep beside it ("「添", "加」"). Blanks at a piece's ends do not
// count.
qreal widestUnbreakableRun(const QString& text, const QFontMetricsF& metrics);

#pragma once

#include "ui_kit/TwoLineTitle.h"

#include <QFont>
#include <QString>

// The measure and height of a list row that shows a title on at most two lines (TwoLineTitle),
// at one text size, for a VirtualRowList delegate: a title's measure is its one-line width (or a
// guess from its length for a row far from view), and the row takes the one-line or the
// two-line height as that width fits between the row's side paddings or not.
class TwoLineRowMetrics {
public:
    TwoLineRowMetrics() = default;
    TwoLineRowMetrics(const QFont& font, qreal textSize, int horizontalPadding, int oneLineHeight, int twoLineHeight)
        : m_font(font),
          m_textSize(textSize),
          m_horizontalPadding(horizontalPadding),
          m_heights{oneLineHeight, twoLineHeight} {}

    qreal measure(const QString& title, bool exact) const {
        return exact ? TwoLineTitle::naturalWidth(title, m_font) : TwoLineTitle::guessedWidth(title, m_textSize);
    }
    int height(qreal measure, int rowWidth) const {
        return m_heights[TwoLineTitle::lineCount(measure, rowWidth - 2 * m_horizontalPadding) - 1];
    }

private:
    QFont m_font;
    qreal m_textSize = 0;
    int m_horizontalPadding = 0;
    int m_heights[2] = {0, 0};
};

#pragma once

#include "config/SchemeColor.h"

// The colours of the conversation's small widgets and cards, for the dark and the light scheme.
namespace ConversationViewColors {

inline QColor white(qreal alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
inline QColor black(qreal alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
inline QColor rgb(qreal r, qreal g, qreal b, qreal alpha = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

// Action buttons: hover fill and the symbol, active (a chosen rating) or not.
const SchemeColor& actionHoverFill();
const SchemeColor& actionSymbolActive();
const SchemeColor& actionSymbol();
// The upper-case titles of the card headers.
const SchemeColor& cardTitle();
// The code card, the copy card and the table card.
const SchemeColor& codeCardFill();
const SchemeColor& codeCardBorder();
const SchemeColor& copyCardFill();
const SchemeColor& copyCardBorder();
const SchemeColor& tableCardFill();
const SchemeColor& tableCardBorder();
// Table rows: the header row, odd and even body rows, and the lines between rows and columns.
const SchemeColor& tableHeaderFill();
const SchemeColor& tableOddRowFill();
const SchemeColor& tableEvenRowFill();
const SchemeColor& tableLine();
// The platform's label colours: primary and secondary text.
const SchemeColor& labelPrimary();
const SchemeColor& labelSecondary();
// The system red of a failed reply's table while it streams.
const SchemeColor& systemRed();

}  // namespace ConversationViewColors

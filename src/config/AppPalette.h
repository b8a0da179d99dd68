#pragma once

#include "config/SchemeColor.h"

// The named view colours shared by the windows and the accessibility guide.
namespace AppPalette {

const SchemeColor& brandAmber();
const SchemeColor& brandBlue();
const SchemeColor& successGreen();
const SchemeColor& windowBackground();
const SchemeColor& surfaceFill();
const SchemeColor& strokeSoft();
const SchemeColor& fieldFill();
const SchemeColor& strokeMedium();
const SchemeColor& strokeStrong();
const SchemeColor& hoverFill();
const SchemeColor& rowHoverFill();
const SchemeColor& navigationRowSelectedFill();
const SchemeColor& sessionRowSelectedFill();
const SchemeColor& shadow();
const SchemeColor& cardHoverFill();
const SchemeColor& iconCircleFill();
const SchemeColor& primaryText();
const SchemeColor& secondaryText();

// A translucent colour as it shows laid over an opaque one.
QColor over(const QColor& top, const QColor& base);
// The colour a fraction t of the way from a to b, alpha included.
QColor mix(const QColor& a, const QColor& b, qreal t);

}  // namespace AppPalette

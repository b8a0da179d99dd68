#pragma once

#include "config/SchemeColor.h"

// The colours of the update badge, toast and dialog, dark and light.
namespace UpdateViewPalette {

QColor rgb(double r, double g, double b, double alpha = 1.0);
QColor white(double alpha);
QColor black(double alpha);

const SchemeColor& primaryText();
const SchemeColor& mutedText();
// The desktop's secondary label colour, for the pill labels and the notes title.
const SchemeColor& secondaryText();
QColor amberAccent();
QColor successGreen();
const SchemeColor& divider();
const SchemeColor& pillFill();

}  // namespace UpdateViewPalette

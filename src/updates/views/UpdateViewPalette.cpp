/*
 * Builds the update views' colours from fractional RGB components. rgb, white and black wrap
 * QColor::fromRgbF. Each SchemeColor accessor returns a function-local static that is built once
 * on first call, so callers may keep the reference. The two accent functions return only the light
 * variant of the app palette's colours.
 */
#include "updates/views/UpdateViewPalette.h"

#include "config/AppPalette.h"

namespace UpdateViewPalette {

QColor rgb(double r, double g, double b, double alpha) {
    return QColor::fromRgbF(r, g, b, alpha);
}
QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, alpha);
}
QColor black(double alpha) {
    return QColor::fromRgbF(0, 0, 0, alpha);
}

const SchemeColor& primaryText() {
    static const SchemeColor color{white(1), rgb(0.11, 0.11, 0.12)};
    return color;
}

const SchemeColor& mutedText() {
    static const SchemeColor color{white(0.55), rgb(0.38, 0.40, 0.44)};
    return color;
}

const SchemeColor& secondaryText() {
    static const SchemeColor color{white(0.55), black(0.5)};
    return color;
}

QColor amberAccent() {
    // Only the light member is taken, whatever scheme is in use.
    return AppPalette::brandAmber().light;
}
QColor successGreen() {
    return AppPalette::successGreen().light;
}

const SchemeColor& divider() {
    static const SchemeColor color{white(0.12), black(0.08)};
    return color;
}

const SchemeColor& pillFill() {
    static const SchemeColor color{white(0.06), black(0.04)};
    return color;
}

}  // namespace UpdateViewPalette

#pragma once

#include "config/ColorScheme.h"

#include <QColor>

// A colour with one value for the dark and one for the light scheme.
struct SchemeColor {
    QColor dark;
    QColor light;

    QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }

    friend bool operator==(const SchemeColor&, const SchemeColor&) = default;
};

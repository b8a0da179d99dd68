#pragma once

// How a provider's logo is drawn.
struct ProviderIconStyle {
    enum class Kind {
        original,       // the logo in its own colours
        templateWhite,  // the logo as a template, drawn white
        templateBrand,  // the logo as a template, tinted with the sRGB colour below
        symbolMuted,    // no logo: the fallback symbol in a muted colour
    };

    Kind kind = Kind::original;
    // Only for templateBrand: red, green and blue from 0 to 1.
    double red = 0;
    double green = 0;
    double blue = 0;

    static ProviderIconStyle brand(double r, double g, double b) { return {Kind::templateBrand, r, g, b}; }

    friend bool operator==(const ProviderIconStyle& a, const ProviderIconStyle& b) {
        if (a.kind != b.kind)
            return false;
        return a.kind != Kind::templateBrand || (a.red == b.red && a.green == b.green && a.blue == b.blue);
    }
};

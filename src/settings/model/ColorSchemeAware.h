#pragma once

#include "config/ColorScheme.h"

class QWidget;

// A widget that draws with the colour scheme it is given. The view that owns a tree of
// them hands a new scheme down with apply(); they repaint without a new layout.
class ColorSchemeAware {
public:
    virtual ~ColorSchemeAware() = default;
    ColorScheme colorScheme() const { return m_scheme; }
    void setColorScheme(ColorScheme scheme) {
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        colorSchemeChanged();
    }
    // Gives the scheme to the widget and every descendant that takes one.
    static void apply(QWidget* root, ColorScheme scheme);

protected:
    virtual void colorSchemeChanged() = 0;

private:
    ColorScheme m_scheme = ColorScheme::light;
};

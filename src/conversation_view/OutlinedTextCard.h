#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

// The card behind a block of secondary text in a message (the reasoning, a quoted selection): a
// rounded fill, white in light mode and a faint white in dark mode, with a thin outline.
class OutlinedTextCard : public QWidget {
public:
    // darkOutlineAlpha: the outline's white opacity in dark mode (light mode uses 8 % black).
    OutlinedTextCard(const QString& objectName, qreal radius, float darkOutlineAlpha, QWidget* parent);

    void setColorScheme(ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    float m_darkOutlineAlpha;
    ColorScheme m_scheme = ColorScheme::light;
};

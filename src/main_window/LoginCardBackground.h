#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

class QPainter;

// The login card's plate: a rounded rectangle with a thin inner border and a soft drop shadow
// that spills outside the widget's content margins.
class LoginCardBackground : public QWidget {
    Q_OBJECT

public:
    explicit LoginCardBackground(QWidget* parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    QColor fillColor() const;
    QColor borderColor() const;
    // Drawn by the screen behind the card, since it reaches beyond the card's rectangle.
    static void paintShadow(QPainter& painter, const QRectF& card, ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
};

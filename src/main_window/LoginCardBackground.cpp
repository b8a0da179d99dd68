/*
 * Paints the login card as a rounded plate of radius 20 with an inner one-pixel border, both in
 * colours chosen by the scheme, and offers a static shadow painter that draws only outside that
 * plate. setColorScheme repaints only on a real change.
 */
#include "main_window/LoginCardBackground.h"

#include "main_window/MainWindowStyle.h"

#include <QPainter>
#include <QPainterPath>

using namespace MainWindowStyle;

LoginCardBackground::LoginCardBackground(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loginCard"));
    setAccessibleName(QStringLiteral("账户登录"));
}

void LoginCardBackground::setColorScheme(ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

QColor LoginCardBackground::fillColor() const {
    return m_scheme == ColorScheme::dark ? white(0.04) : white(0.74);
}

QColor LoginCardBackground::borderColor() const {
    return m_scheme == ColorScheme::dark ? white(0.08) : black(0.08);
}

void LoginCardBackground::paintShadow(QPainter& painter, const QRectF& card, ColorScheme scheme) {
    // A few widening, fading rounded rectangles offset downwards, outside the plate only, so the
    // plate's own colour stays exactly its fill over the window.
    const bool dark = scheme == ColorScheme::dark;
    const qreal shadowAlpha = dark ? 0.18 : 0.08;
    const qreal radius = dark ? 18 : 28;
    constexpr int steps = 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outside;
    outside.addRect(card.adjusted(-80, -80, 80, 80));
    QPainterPath plate;
    plate.addRoundedRect(card, 20, 20);
    // The clip is a band 80 beyond the card minus the plate, so shadow layers never tint the plate
    // itself.
    painter.setClipPath(outside.subtracted(plate));
    for (int i = steps; i >= 1; --i) {
        // Example for light: radius 28 and 8 steps grow the layers from 14 down to 1.75; each adds
        // alpha 0.01, so the stacked layers nearest the plate reach about 0.08. Dark uses 9 down
        // to 1.125 at 0.0225 each.
        const qreal grow = radius * i / steps / 2;
        QPainterPath halo;
        // Each layer sits 12 below the card and widens its corner radius by the same grow, keeping
        // the corners concentric.
        halo.addRoundedRect(card.translated(0, 12).adjusted(-grow, -grow, grow, grow), 20 + grow, 20 + grow);
        painter.fillPath(halo, black(shadowAlpha / steps));
    }
    painter.restore();
}

void LoginCardBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath plate;
    plate.addRoundedRect(bounds, 20, 20);
    painter.fillPath(plate, fillColor());
    // The border lies inside the edge.
    painter.setPen(QPen(borderColor(), 1));
    // Inset by half a pixel with radius 19.5 so the 1-pixel pen lies wholly inside the plate and
    // follows its corners.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 19.5, 19.5);
}

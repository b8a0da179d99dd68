/*
 * Paints the settings card in its colour scheme: the fill, a stroke whose colour and width follow
 * the selected state, and, while a mark owner is set, that owner's keyboard focus mark over the
 * same rounded shape.
 */
#include "settings/model/SurfaceCard.h"

#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsShapes.h"
#include "ui_kit/KeyboardFocus.h"

#include <QPainter>

SurfaceCard::SurfaceCard(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void SurfaceCard::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QColor SurfaceCard::strokeColor() const {
    if (!m_selected)
        return SettingsPalette::cardStroke().resolve(colorScheme());
    QColor amber = SettingsPalette::amberAccent().resolve(colorScheme());
    // A selected stroke is amber at a fixed 0.7 alpha, whatever alpha the palette's amber has.
    amber.setAlphaF(0.7f);
    return amber;
}

void SurfaceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = SettingsShapes::continuousRoundedRect(QRectF(rect()), radius);
    SettingsShapes::fill(painter, shape, SettingsPalette::cardFill().resolve(colorScheme()));
    SettingsShapes::stroke(painter, shape, strokeColor(), strokeWidth());
    if (m_markOwner)
        KeyboardFocus::paintMark(painter, m_markOwner, QRectF(rect()), radius);
}

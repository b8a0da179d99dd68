/*
 * A self-sizing capsule badge: setInputs stores label and colour, fixes the widget to sizeHint and
 * repaints, and paintEvent draws the tinted capsule with the text centred in the same colour.
 */
#include "settings/model/StatusBadge.h"

#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsShapes.h"

#include <QPainter>

StatusBadge::StatusBadge(const QString& label, const QColor& color, QWidget* parent) : QWidget(parent) {
    setFont(SettingsFonts::caption(QFont::Medium));
    setInputs(label, color);
}

void StatusBadge::setInputs(const QString& label, const QColor& color) {
    if (label == m_label && color == m_color)
        return;
    m_label = label;
    m_color = color;
    setAccessibleName(label);
    setFixedSize(sizeHint());
    update();
}

QSize StatusBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // 8 of padding left and right of the text, 4 above and below the font's height.
    return {metrics.horizontalAdvance(m_label) + 16, metrics.height() + 8};
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    // The fill scales the colour's own alpha by 0.12, so an opaque colour fills at alpha 0.12.
    fill.setAlphaF(m_color.alphaF() * 0.12f);
    SettingsShapes::fill(painter, SettingsShapes::capsule(QRectF(rect())), fill);
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

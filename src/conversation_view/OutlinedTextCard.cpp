/*
 * Paints a rounded card whose fill and outline follow the stored color scheme; setColorScheme only
 * stores the scheme and does not repaint, so a change shows at the next paint.
 */
#include "conversation_view/OutlinedTextCard.h"

#include <QPainter>
#include <QPainterPath>

OutlinedTextCard::OutlinedTextCard(const QString& objectName, qreal radius, float darkOutlineAlpha, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_darkOutlineAlpha(darkOutlineAlpha) {
    setObjectName(objectName);
}

void OutlinedTextCard::setColorScheme(ColorScheme scheme) {
    m_scheme = scheme;
}

void OutlinedTextCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_scheme == ColorScheme::dark;
    QPainterPath path;
    // Inset by half a pixel so the 1-pixel outline falls on whole pixels inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    painter.fillPath(path, dark ? QColor::fromRgbF(1, 1, 1, 0.04f) : QColor(Qt::white));
    painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, m_darkOutlineAlpha) : QColor::fromRgbF(0, 0, 0, 0.08f), 1));
    painter.drawPath(path);
}
